#include "qt/Program.h"

#include "legacy/text.h"
#include "pool/PgMacPool.h"
#include "pool/PoolConf.h"

#include <QPointer>
#include <QSysInfo>

namespace qtui {

namespace {

// Shows the window's controls as they stand before a message box opens, then asks the real box.
class SyncingDialogs : public ports::Dialogs {
public:
    SyncingDialogs(ports::Dialogs &inner, std::function<void()> sync)
        : m_inner(inner), m_sync(std::move(sync)) {}
    ports::Answer msgBox(const std::u16string &text, ports::Buttons b, const std::u16string &title,
                         ports::Default d) override {
        m_sync();
        return m_inner.msgBox(text, b, title, d);
    }
    std::u16string openFile(const std::u16string &filter) override {
        m_sync();
        return m_inner.openFile(filter);
    }

private:
    ports::Dialogs &m_inner;
    std::function<void()> m_sync;
};

} // namespace

Program::Program(WindowOptions options) : m_options(std::move(options)), m_lock(m_options.folder) {
    m_window = std::make_unique<Form1Window>(m_options.folder);
    Form1Window *w = m_window.get();
    // The clock paces the line: the adapters that do something visible sleep its kept waits first.
    ports::Clock &clock = m_options.clock ? *m_options.clock : m_steadyClock;
    m_serial = std::make_unique<QtSerialLine>(m_options.folder, m_options.allowSystemDevices, clock,
                                              [w = QPointer<Form1Window>(w)] {
                                                  if (w)
                                                      w->lineSending();
                                              });
    QObject::connect(m_serial.get(), &QtSerialLine::received, w, &Form1Window::lineReceived);
    QObject::connect(m_serial.get(), &QtSerialLine::lost, w, &Form1Window::lineLost);
    QObject::connect(m_serial.get(), &QtSerialLine::stalledChanged, w, &Form1Window::lineStalledChanged);
    m_qtDialogs = std::make_unique<QtDialogs>(w, m_options.folder);
    m_dialogs = std::make_unique<SyncingDialogs>(m_options.dialogs ? *m_options.dialogs : *m_qtDialogs,
                                                 [w] { w->syncControls(); });
    m_timers = std::make_unique<QtTimers>([w](ports::TimerId id) { w->timerTicked(id); }, clock);
    m_pump = std::make_unique<QtEventPump>([w] { w->syncControls(); }, [w] { w->paceWait(); });
    m_folder = std::make_unique<ports::AppFolder>(m_options.folder);
    m_sessionLog = std::make_unique<platform::SessionLogFiles>(m_options.folder);
    m_form = std::make_unique<app::Form1>(app::Platform{*m_serial, w->pane(1), w->pane(2), w->pane(3),
                                                        *w->surface(), *m_dialogs, clock, *m_timers, *m_pump,
                                                        *m_folder, m_clipboard, m_sessionLog.get()});
    w->attach({*m_form, *m_serial, clock, *m_timers, *m_folder, *m_sessionLog});
    if (!started()) {
        m_dialogs->msgBox(u"程序文件夹 " + m_form->folder.displayRoot() +
                              u" 正由另一个 Skarvel 窗口使用。两个窗口同时使用一个文件夹会把同一个MAC地址"
                              u"写到两台交换机上，所以这个窗口不会启动。请使用已经打开的窗口。",
                          ports::Buttons::Ok, ports::kDefaultTitle);
        return;
    }
    setUpPool();
    w->load();
}

// With pool.conf in the program's folder, MAC writing takes its rows from the line's pool and the unit
// records go to its server too. The pool answers on a thread of its own; its news reach the window as an
// event.
void Program::setUpPool() {
    app::Form1 &f = *m_form;
    f.units.bench = QSysInfo::machineHostName().toStdU16String();
    const auto conf = m_options.folder / pool::kPoolConfName;
    std::error_code ec;
    if (!std::filesystem::exists(conf, ec))
        return;
    const auto read = pool::readPoolConf(conf, true);
    if (!read.conf) {
        f.macPool.problem = read.error;
        return;
    }
    f.units.bench = legacy::fromUtf8(read.conf->bench);
    pool::PgMacPool::Options options;
    options.folder = m_options.folder; // unit records carry the switch's part of the session log
    Form1Window *w = m_window.get();
    m_pool = std::make_unique<pool::PgMacPool>(
        *read.conf,
        [w] {
            QMetaObject::invokeMethod(
                w, [w] { w->poolChanged(); }, Qt::QueuedConnection);
        },
        options);
    f.macPool.pool = m_pool.get();
    f.units.server = m_pool.get();
    w->reportTo(m_pool.get());
}

Program::~Program() {
    // The pool's thread ends first: nothing of it reaches a window that is going.
    if (m_pool) {
        m_form->macPool.pool = nullptr;
        m_form->units.server = nullptr;
        m_window->reportTo(nullptr);
        m_pool.reset();
    }
    m_timers.reset();
    QObject::disconnect(m_serial.get(), nullptr, m_window.get(), nullptr);
    // The window goes before the parts it forwards to; the line, which tells it of sends, after it is told
    // no more.
    m_window.reset();
}

} // namespace qtui
