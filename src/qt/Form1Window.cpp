#include "qt/Form1Window.h"

#include "qt/EditMenu.h"
#include "qt/KeyDispatch.h"
#include "qt/ModeButton.h"

#include "app/layout.h"
#include "app/portbox.h"
#include "app/portwatch.h"
#include "app/sending.h"
#include "app/startup.h"
#include "app/status.h"
#include "input/keyboard.h"
#include "input/pager.h"
#include "legacy/text.h"
#include "pool/PgMacPool.h"
#include "pool/PoolConf.h"
#include "receive/mac.h"
#include "receive/oncomm.h"
#include "receive/units.h"
#include "receive/upgrade.h"
#include "tools/editmenu.h"
#include "tools/maclist.h"
#include "tools/modes.h"
#include "tools/ticks.h"
#include "tools/timed.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>
#include <QSysInfo>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cmath>

namespace qtui {

namespace {

double monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

QFont cjkFont(const QString &family, double points, bool bold) {
    static const QStringList installed = QFontDatabase::families();
    QStringList families{family};
    const bool serif = family.contains(QLatin1String("SimSun"));
    for (const QString &fallback :
         serif ? QStringList{QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")}
               : QStringList{QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC")})
        if (installed.contains(fallback))
            families << fallback;
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

Form1Window::Form1Window(const std::filesystem::path &folder)
    : m_folderPath(folder),
      m_handlers({
          // A handler's last waits are not slept at its end: the next thing the program does that anyone
          // outside can tell (a read or write of the line, a timer started or stopped, a box shown, events
          // let run inside a handler) sleeps them first, and handlers run one at a time with the time they
          // add counted on. So the page pause that ends one receive event and the wait that begins the next
          // cost one sleep, not two.
          [this](bool inner) { syncControls(inner); },
          [this] { syncControls(); },
          [this] { afterHandlers(); },
          [this] { QTimer::singleShot(0, this, [this] { runWaiting(); }); },
      }) {
    m_surface = new QtSurface(this);
    // The banner the first resize paints is decoded meanwhile, while the window builds its controls; it is
    // painted at the screen's size.
    const QScreen *screen = QGuiApplication::primaryScreen();
    m_surface->preload(m_folderPath / "top1.jpg", screen ? screen->geometry().size() : QSize());
    setCentralWidget(m_surface);
    // Read now, and only when it is a regular file: a named pipe in its place must not stall the window.
    setWindowIcon(QIcon(
        QPixmap::fromImage(readPicture(QString::fromStdString((m_folderPath / "skarvel.ico").string())))));
    for (auto &p : m_panes)
        p = std::make_unique<QtPane>(m_surface);
    m_label1 = new QLabel(m_surface);
    m_label1->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A label lies on the window's surface, under the panes and the other controls.
    m_label1->lower();
    m_label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_label1->setWordWrap(true);
    m_text1 = new QLineEdit(m_surface);
    // The option buttons, drawn as push buttons in their design colours and fonts; the first three write
    // their captions in the vertical-writing font.
    const std::array<std::tuple<const char *, double, std::uint32_t, bool>, 5> optionDesign{
        {{"Microsoft YaHei", 22.8, app::rgb(255, 255, 192), true},
         {"Microsoft YaHei", 22.8, app::rgb(255, 255, 128), true},
         {"Microsoft YaHei", 18, app::rgb(128, 255, 128), true},
         {"SimSun", 12, app::rgb(128, 255, 128), false},
         {"SimSun", 16.2, app::rgb(255, 255, 128), false}}};
    for (std::size_t i = 0; i < optionDesign.size(); ++i) {
        const auto &[family, points, back, vertical] = optionDesign[i];
        auto *b = new ModeButton(m_surface);
        b->setDesign(rgbColor(back), cjkFont(QString::fromLatin1(family), points, true), vertical);
        (i < 4 ? m_option1[i] : m_option2) = b;
    }

    // The window's fonts and colours.
    m_surface->setDrawFont(cjkFont(QStringLiteral("Microsoft YaHei"), 15, true));
    m_label1->setFont(cjkFont(QStringLiteral("Microsoft YaHei"), 16.8, true));
    m_text1->setFont(cjkFont(QStringLiteral("SimSun"), 18, true));
    m_panes[0]->widget()->setFont(cjkFont(QStringLiteral("SimSun"), 22.8, true));
    m_panes[1]->widget()->setFont(cjkFont(QStringLiteral("Microsoft YaHei"), 15, true));
    m_panes[2]->widget()->setFont(cjkFont(QStringLiteral("Microsoft YaHei"), 15, true));
    m_panes[1]->setVisible(false);

    // The status line below the terminal: what an active procedure does, the port, and the abort button.
    m_statusProcedures = new QLabel(this);
    m_statusPort = new QLabel(this);
    m_abort = new QPushButton(QStringLiteral("中止 (F12)"), this);
    m_abort->setFocusPolicy(Qt::NoFocus); // typed keys always go to the console
    m_abort->setToolTip(QStringLiteral("回到人工控制，不发送任何内容"));
    m_abort->setVisible(false);
    statusBar()->addWidget(m_statusProcedures, 1);
    statusBar()->addPermanentWidget(m_statusPort);
    statusBar()->addPermanentWidget(m_abort);
    statusBar()->setSizeGripEnabled(false);
    connect(m_abort, &QPushButton::clicked, this,
            [this] { runHandler([this] { app::abortProcedures(*m_form); }); });
    m_view = std::make_unique<Form1View>(Form1View::Widgets{
        this, m_surface, m_label1, m_text1, m_option1, m_option2, m_statusProcedures, m_statusPort, m_abort});

    // Events into behaviours.
    for (int i = 0; i < 4; ++i)
        connect(m_option1[static_cast<std::size_t>(i)], &QPushButton::clicked, this, [this, i] {
            runHandler([this, i] {
                // Option buttons of one window select one at a time.
                for (auto &o : m_form->Option1)
                    o.Value = false;
                m_form->Option2.Value = false;
                m_form->Option1[static_cast<std::size_t>(i)].Value = true;
                tools::Option1_Click(*m_form, i);
            });
        });
    connect(m_text1, &QLineEdit::textEdited, this,
            [this](const QString &t) { m_form->Text1.Text = t.toStdU16String(); });
    connect(m_surface, &QtSurface::pressed, this,
            [this](Qt::MouseButton b, Qt::KeyboardModifiers mods, QPoint pos) {
                if (!m_label1->geometry().contains(pos))
                    return;
                const int button = b == Qt::LeftButton     ? 1
                                   : b == Qt::RightButton  ? 2
                                   : b == Qt::MiddleButton ? 4
                                                           : 0;
                const int shift = (mods & Qt::ShiftModifier ? 1 : 0) | (mods & Qt::ControlModifier ? 2 : 0) |
                                  (mods & Qt::AltModifier ? 4 : 0);
                runHandler([this, button, shift] { input::Label1_MouseDown(*m_form, button, shift); });
            });
    connect(m_surface, &QtSurface::clicked, this, [this](Qt::MouseButton, Qt::KeyboardModifiers, QPoint pos) {
        if (!m_label1->geometry().contains(pos))
            runHandler([this] { tools::Form_Click(*m_form); });
    });
    m_text1->installEventFilter(this);
    m_option2->installEventFilter(this);
    m_panes[0]->widget()->installEventFilter(this);
    m_panes[0]->widget()->viewport()->installEventFilter(this);
    // The terminal pane's context menu is the edit menu, opened by the right button.
    m_panes[0]->widget()->setContextMenuPolicy(Qt::PreventContextMenu);
    m_editMenu = new EditMenu(*this);
    m_panes[2]->widget()->viewport()->installEventFilter(this);
    for (auto *b : m_option1)
        b->installEventFilter(this);
    m_surface->setFocusPolicy(Qt::StrongFocus);
    m_surface->installEventFilter(this);

    // The window's background picture, drawn unscaled at the top-left corner of the client area.
    m_surface->setPicture(m_folderPath / "background.jpg", 0, 0, 1452 * kTwips, 968 * kTwips);
    // The design-time client area.
    resize(static_cast<int>(14568 / kTwips + 0.5), static_cast<int>(8604 / kTwips + 0.5));
    m_pageLogTimer.setSingleShot(true);
    m_pageLogTimer.setInterval(kPageLogGapMs);
    connect(&m_pageLogTimer, &QTimer::timeout, this, &Form1Window::flushPageLog);
}

void Form1Window::attach(const WindowParts &parts) {
    m_form = &parts.form;
    m_serial = &parts.serial;
    m_clock = &parts.clock;
    m_timers = &parts.timers;
    m_folder = &parts.folder;
    m_sessionLog = &parts.sessionLog;
    setWindowTitle(QString::fromStdU16String(app::shownCaption(*m_form)));
    if (const QScreen *s = QGuiApplication::primaryScreen()) {
        m_form->Me.ScreenWidth = s->geometry().width() * kTwips;
        m_form->Me.ScreenHeight = s->geometry().height() * kTwips;
    }
    readOuterSize();
    syncControls();
}

void Form1Window::load() {
    runHandler([this] { app::Form_Load(*m_form); });
    runHandler([this] { receive::unitsAtStart(*m_form); });
    m_loaded = true;
}

void Form1Window::lineReceived() {
    // One arrival is told twice (the port's own notice and ours); both make one receive event, as do any
    // more told before it runs. Each event begins with the pacing wait, so a second one would hold the window
    // for another wait to find nothing.
    if (std::exchange(m_receivePosted, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_receivePosted = false;
            onReceived();
        },
        Qt::QueuedConnection);
}

void Form1Window::lineLost() {
    // Found while a handler runs (a sender's pacing wait): the sender sees the broken line itself and stops
    // at once; otherwise the loss is handled after the handler.
    if (m_handlers.busy()) {
        m_handlers.hold(app::HeldEvent::Lost);
        if (m_paceLoop)
            m_paceLoop->quit();
        return;
    }
    if (m_form->MSComm1.PortOpen())
        runHandler([this] { app::portLost(*m_form); });
}

void Form1Window::lineSending() {
    if (m_handlers.busy() && m_form)
        updateStatus(true);
}

void Form1Window::poolChanged() {
    if (m_handlers.busy()) {
        m_handlers.hold(app::HeldEvent::Pool);
        return;
    }
    runHandler([this] { receive::macPoolChanged(*m_form); });
}

Form1Window::~Form1Window() = default;

void Form1Window::readOuterSize() {
    QSize outer = frameGeometry().size();
    if (!isVisible()) {
        // Not shown yet (start-up): the client size and the frame the platform gives its windows.
        winId();
        const QMargins m = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        outer = geometry().size().grownBy(m);
    }
    m_form->Me.Width = outer.width() * kTwips;
    m_form->Me.Height = outer.height() * kTwips;
}

void Form1Window::settleWaits() {
    m_clock->settle();
}

void Form1Window::syncControls(bool settle) {
    if (settle)
        settleWaits();
    app::Form1 &f = *m_form;
    m_view->show(f);
    updateStatus(false);
    if (f.Me.focusOption2) {
        // Focus to Option2 moves it away from the other controls; since the mode buttons never keep the
        // keyboard, the console takes it.
        f.Me.focusOption2 = false;
        (m_panes[0]->visible() ? static_cast<QWidget *>(m_panes[0]->widget()) : m_surface)->setFocus();
    }
}

void Form1Window::updateStatus(bool inHandler) {
    const double now = monotonicNow();
    if (inHandler && now - m_statusShownAt < 0.15)
        return;
    m_statusShownAt = now;
    if (m_pool) {
        // The line's view: the pool's thread is handed what changed; it tells the server at most every
        // second.
        app::BenchReport report = app::benchReport(*m_form);
        if (report != m_reported) {
            m_reported = report;
            m_pool->reportStatus({std::move(report.procedure), std::move(report.stage), report.row,
                                  report.watchdog, std::move(report.portState), std::move(report.text),
                                  std::move(report.switchSerial), std::move(report.switchStarted)});
        }
    }
    m_view->showStatus(app::statusLineShown(*m_form), inHandler);
}

void Form1Window::runHandler(const std::function<void()> &handler) {
    m_handlers.run(handler);
}

void Form1Window::afterHandlers() {
    // Keys and clicks held during a pacing wait go to their widgets again, after the abort the abort key
    // asked for meanwhile.
    replayHeldInput();
    if (std::exchange(m_form->stopSending.abort, false))
        runHandler([this] { app::abortProcedures(*m_form); });
    if (m_folder->logPending() && !m_pageLogTimer.isActive())
        m_pageLogTimer.start();
    if (m_sessionLog->takeFailure())
        runHandler([this] { app::reportSessionLogFailure(*m_form); });
}

void Form1Window::flushPageLog() {
    // Inside a handler the folder is in use: the handler's end starts the wait again.
    if (m_handlers.busy())
        return;
    if (!m_folder->flushLog())
        runHandler([this] { app::reportPageLogFailure(*m_form); });
}

void Form1Window::runWaiting() {
    m_handlers.runHeld([this](app::HeldEvent e, std::size_t timer) {
        switch (e) {
        case app::HeldEvent::Close:
            close();
            break;
        case app::HeldEvent::Resize:
            readOuterSize();
            runHandler([this] { app::Form_Resize(*m_form); });
            break;
        case app::HeldEvent::Receive:
            onReceived();
            break;
        case app::HeldEvent::Lost:
            if (m_form->MSComm1.PortOpen())
                runHandler([this] { app::portLost(*m_form); });
            break;
        case app::HeldEvent::Pool:
            poolChanged();
            break;
        case app::HeldEvent::Tick:
            timerTicked(static_cast<ports::TimerId>(timer));
            break;
        case app::HeldEvent::Quit:
            closeAndQuit();
            break;
        }
    });
}

void Form1Window::quitFromOutside() {
    QMetaObject::invokeMethod(
        this, [this] { closeAndQuit(); }, Qt::QueuedConnection);
}

void Form1Window::closeAndQuit() {
    if (m_handlers.busy()) {
        m_handlers.hold(app::HeldEvent::Quit);
        askStop();
        // A box the handler waits on closes as its safe answer, and no other opens on the way out.
        endDialogs();
        return;
    }
    close();
    QCoreApplication::quit();
}

void Form1Window::askAbort() {
    m_form->stopSending.abort = true;
    if (m_paceLoop)
        m_paceLoop->quit();
}

void Form1Window::askStop() {
    m_form->stopSending.quit = true;
    if (m_paceLoop)
        m_paceLoop->quit();
}

namespace {

// The event filter of the whole application while a pacing wait runs.
class PaceFilter : public QObject {
public:
    explicit PaceFilter(std::function<bool(QObject *, QEvent *)> filter) : m_filter(std::move(filter)) {}
    bool eventFilter(QObject *watched, QEvent *event) override { return m_filter(watched, event); }

private:
    std::function<bool(QObject *, QEvent *)> m_filter;
};

} // namespace

// The window stays alive while a sender pauses between two pieces: it paints, the line takes what waits, and
// the abort key is seen at once. No handler runs meanwhile, so the procedures keep their order: keys and
// clicks are held for later, receive events and ticks wait as they do while any handler runs.
void Form1Window::paceWait() {
    app::Form1 &f = *m_form;
    const auto stopped = [&] { return f.stopSending.abort || f.stopSending.quit || m_serial->broken(); };
    const double ahead = m_clock->ahead();
    if (ahead > 0 && !stopped() && !m_pacing) {
        updateStatus(true);
        if (!m_paceFilter)
            m_paceFilter = std::make_unique<PaceFilter>(
                [this](QObject *target, QEvent *event) { return paceInput(target, event); });
        m_pacing = true;
        qApp->installEventFilter(m_paceFilter.get());
        QEventLoop loop;
        m_paceLoop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // Whole milliseconds, never short: what is left of a millisecond is slept below.
        timer.start(static_cast<int>(std::ceil(ahead * 1000)));
        loop.exec();
        m_paceLoop = nullptr;
        qApp->removeEventFilter(m_paceFilter.get());
        m_pacing = false;
    }
    // A send that stops does not wait out its pause.
    if (stopped())
        m_clock->forget();
    else
        settleWaits();
}

bool Form1Window::paceInput(QObject *target, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *k = static_cast<QKeyEvent *>(event);
        if (k->key() == Qt::Key_F12 && (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (event->type() == QEvent::KeyPress)
                askAbort();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        // The abort button (whichever object the click reaches first, the window or the button).
        const auto *m = static_cast<QMouseEvent *>(event);
        if (m_abort->isVisible() &&
            m_abort->rect().contains(m_abort->mapFromGlobal(m->globalPosition().toPoint()))) {
            if (event->type() == QEvent::MouseButtonRelease)
                askAbort();
            return true;
        }
        break;
    }
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    m_heldInput.push_back({target, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void Form1Window::replayHeldInput() {
    for (auto &held : std::exchange(m_heldInput, {}))
        if (held.target)
            QCoreApplication::postEvent(held.target, held.event.release());
}

void Form1Window::onReceived() {
    if (m_handlers.busy()) {
        m_handlers.hold(app::HeldEvent::Receive);
        return;
    }
    app::Form1 &f = *m_form;
    if (!f.MSComm1.PortOpen() || f.MSComm1.RThreshold <= 0)
        return;
    runHandler([&f] {
        f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(f);
    });
}

void Form1Window::timerTicked(ports::TimerId id) {
    if (m_handlers.busy()) {
        m_handlers.holdTick(static_cast<std::size_t>(ports::timerIndex(id)));
        return;
    }
    if (!m_timers->enabled(id))
        return;
    runHandler([this, id] { tools::timerTick(*m_form, id); });
}

bool Form1Window::handleKey(QObject *target, QKeyEvent *e) {
    app::Form1 &f = *m_form;
    // The abort key, before any handler of the consoles sees it.
    if (e->key() == Qt::Key_F12 && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        runHandler([&f] { app::abortProcedures(f); });
        return true;
    }
    // The break key (Pause/Break, with or without Ctrl), a key the consoles leave free: a break on the line.
    if (e->key() == Qt::Key_Pause || e->key() == Qt::Key_Cancel) {
        runHandler([&f] { app::sendLineBreak(f); });
        return true;
    }
    const bool inPane = target == m_panes[0]->widget() || target == m_panes[0]->widget()->viewport();
    const KeyTarget where = inPane              ? KeyTarget::Pane
                            : target == m_text1 ? KeyTarget::PortBox
                                                : KeyTarget::Other;
    const bool paneShown = m_panes[0]->visible();
    const KeyCodes k = keyCodes(e);
    bool cancelled = false;
    runHandler([&] { cancelled = dispatchKey(f, where, k); });
    // Ctrl+F: the console that now has the keyboard gets the focus (the form console after a click).
    if (paneShown != m_panes[0]->visible())
        (m_panes[0]->visible() ? static_cast<QWidget *>(m_panes[0]->widget()) : m_surface)->setFocus();
    return cancelled;
}

bool Form1Window::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress: {
        if (m_keyForwarded)
            break; // the control's own handling of a key the handlers let through
        // The control gets a key the handlers let through now; one it ignores climbs to the window, which
        // must not handle it a second time. Either way the key is done when this returns.
        if (!handleKey(watched, static_cast<QKeyEvent *>(event))) {
            m_keyForwarded = true;
            QCoreApplication::sendEvent(watched, event);
            m_keyForwarded = false;
        }
        event->accept();
        return true;
    }
    case QEvent::MouseButtonPress:
        if (watched == m_text1)
            runHandler([this] { app::Text1_MouseDown(*m_form); });
        if (watched == m_panes[0]->widget()->viewport() &&
            static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
            m_editMenu->popup(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
        break;
    case QEvent::MouseButtonRelease:
        if (watched == m_option2)
            runHandler([this] { tools::Option2_MouseUp(*m_form); });
        if (watched == m_panes[0]->widget()->viewport()) {
            const auto *m = static_cast<QMouseEvent *>(event);
            const int button = m->button() == Qt::LeftButton     ? 1
                               : m->button() == Qt::RightButton  ? 2
                               : m->button() == Qt::MiddleButton ? 4
                                                                 : 0;
            const int shift = (m->modifiers() & Qt::ShiftModifier ? 1 : 0) |
                              (m->modifiers() & Qt::ControlModifier ? 2 : 0) |
                              (m->modifiers() & Qt::AltModifier ? 4 : 0);
            runHandler([this, button, shift] { tools::RichTextBox1_MouseUp(*m_form, button, shift); });
        }
        break;
    case QEvent::MouseButtonDblClick:
        if (watched == m_panes[2]->widget()->viewport())
            runHandler([this] { tools::RichTextBox3_DblClick(*m_form); });
        break;
    default:
        break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void Form1Window::keyPressEvent(QKeyEvent *e) {
    // A key that a control let climb here was handled already.
    if (m_keyForwarded || !handleKey(this, e))
        QMainWindow::keyPressEvent(e);
}

void Form1Window::resizeEvent(QResizeEvent *e) {
    QMainWindow::resizeEvent(e);
    if (!m_loaded)
        return;
    // A resize while a sender pauses is laid out after its handler.
    if (m_pacing) {
        m_handlers.hold(app::HeldEvent::Resize);
        return;
    }
    readOuterSize();
    runHandler([this] { app::Form_Resize(*m_form); });
}

void Form1Window::closeEvent(QCloseEvent *e) {
    // Asked while a handler runs (a sender's pause): its send stops, and the window closes after it.
    if (m_handlers.busy()) {
        e->ignore();
        m_handlers.hold(app::HeldEvent::Close);
        askStop();
        return;
    }
    // A switch being handled when the window closes is left as it is.
    runHandler([this] { receive::unitEnd(*m_form, ports::UnitResult::Aborted); });
    runHandler([this] { app::Form_Unload(*m_form); });
    // The line is let go now: what it took from the system and no receive event read is logged first.
    m_form->MSComm1.setPortOpen(false);
    m_form->stopSending = {};
    e->accept();
}

} // namespace qtui
