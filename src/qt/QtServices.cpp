/*
 * Implements the Qt side of the program's small platform services. SteadyClock keeps waits as one
 * deadline instead of sleeping them: now() already reports the deadline, and settle() sleeps off
 * whatever is still ahead of real time. QtTimers settles that clock before a timer starts or
 * stops, so kept waits are slept before the change. Each QtDialogs registers itself in a shared
 * list, so endDialogs can mark every live one as ended and reject the dialogs now visible; from
 * then on their boxes answer at once as if closed.
 */
#include "qt/QtServices.h"

#include "platform/SessionLogFiles.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <chrono>
#include <malloc.h>
#include <thread>

namespace qtui {

double SteadyClock::realNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double SteadyClock::now() {
    // E.g. real time 10.0 with waits kept until 12.5 gives 12.5, so the caller sees its wait as
    // already passed.
    return std::max(realNow(), m_until);
}

void SteadyClock::waitUntil(double t) {
    // Only a later deadline is kept: waits until 11 and then until 12 leave one deadline, 12, and
    // cost one sleep.
    m_until = std::max(m_until, t);
}

void SteadyClock::settle() {
    using namespace std::chrono;
    // The deadline is seconds since the steady clock's epoch, so it is turned back into a time
    // point of that same clock before sleeping.
    if (m_until > realNow())
        std::this_thread::sleep_until(
            steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(m_until))));
}

double SteadyClock::ahead() const {
    return std::max(0.0, m_until - realNow());
}

void SteadyClock::forget() {
    // Drops any wait not yet slept; a deadline already past stays as it is, since now() ignores it
    // anyway.
    m_until = std::min(m_until, realNow());
}

std::u16string SteadyClock::dateTimeText() {
    // The waits are slept first so the wall-clock text agrees with the time now() has been
    // reporting.
    settle();
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/M/d H:mm:ss")).toStdU16String();
}

std::int64_t SteadyClock::localMillis() {
    // The waits kept but not yet slept are part of the time it is for the program.
    const double ahead = std::max(0.0, m_until - realNow());
    // E.g. 0.25 s still ahead adds 250 ms; any fraction of a millisecond is cut off.
    return platform::localMillisNow() + static_cast<std::int64_t>(ahead * 1000.0);
}

namespace {

// The dialogs of the windows there are now.
std::vector<QtDialogs *> g_liveDialogs;

// What closing a box without choosing answers: its only button, Cancel, or No.
ports::Answer closedAnswer(ports::Buttons buttons) {
    return buttons == ports::Buttons::YesNo ? ports::Answer::No
           : buttons == ports::Buttons::Ok  ? ports::Answer::Ok
                                            : ports::Answer::Cancel;
}

} // namespace

QtDialogs::QtDialogs(QWidget *parent, std::filesystem::path folder)
    : m_parent(parent), m_folder(std::move(folder)) {
    // The destructor removes it again, so endDialogs only ever reaches objects that still exist.
    g_liveDialogs.push_back(this);
}

QtDialogs::~QtDialogs() {
    std::erase(g_liveDialogs, this);
}

void endDialogs() {
    // The flag is set before the open dialogs are rejected, so a box asked for after a rejected
    // one returns also answers at once.
    for (QtDialogs *d : g_liveDialogs)
        d->m_ended = true;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
            d->reject();
}

ports::Answer QtDialogs::msgBox(const std::u16string &text, ports::Buttons buttons,
                                const std::u16string &title, ports::Default defaultButton) {
    if (m_ended)
        return closedAnswer(buttons);
    QMessageBox box(m_parent);
    box.setWindowTitle(QString::fromStdU16String(title.empty() ? ports::kDefaultTitle : title));
    box.setText(QString::fromStdU16String(text));
    switch (buttons) {
    case ports::Buttons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case ports::Buttons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case ports::Buttons::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case ports::Buttons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    }
    // The safe default is No for Yes/No and Cancel for the other sets.
    if (defaultButton == ports::Default::Safe)
        box.setDefaultButton(buttons == ports::Buttons::YesNo ? QMessageBox::No : QMessageBox::Cancel);
    // Escape or a rejected box gives a value other than Yes, No or Ok, which the default case maps
    // to the closed answer.
    const int r = box.exec();
    switch (r) {
    case QMessageBox::Yes:
        return ports::Answer::Yes;
    case QMessageBox::No:
        return ports::Answer::No;
    case QMessageBox::Ok:
        return ports::Answer::Ok;
    default:
        return closedAnswer(buttons);
    }
}

QString qtFilter(const std::u16string &filter) {
    const QStringList parts = QString::fromStdU16String(filter).split(QLatin1Char('|'));
    QStringList out;
    // Parts are taken in pairs and a trailing unpaired part is dropped: "Text|*.txt|All|*.*" gives
    // "Text (*.txt);;All (*.*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], parts[i + 1]);
    return out.join(QStringLiteral(";;"));
}

std::u16string QtDialogs::openFile(const std::u16string &filter) {
    if (m_ended)
        return {};
    // An empty result means no file, whether the program is ending or the dialog was cancelled.
    return QFileDialog::getOpenFileName(m_parent, QString(), QString::fromStdString(m_folder.string()),
                                        qtFilter(filter))
        .toStdU16String();
}

void returnFreedMemory() {
    // Fixed at glibc's initial values, which also stops it from adjusting them.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

bool installChineseTranslations() {
    // Static, so the installed translator lives as long as the application; it is installed only
    // when loading succeeded.
    static QTranslator translator;
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    return translator.load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
           QCoreApplication::installTranslator(&translator);
}

QtTimers::QtTimers(std::function<void(ports::TimerId)> tick, ports::Clock &pacer) : m_pacer(pacer) {
    for (int i = 0; i < ports::kTimerCount; ++i) {
        const auto id = static_cast<ports::TimerId>(i);
        m_timers[static_cast<std::size_t>(i)].setInterval(ports::timerInterval(id));
        m_timers[static_cast<std::size_t>(i)].setTimerType(Qt::PreciseTimer);
        // Each lambda holds its own copy of tick and the id of its own timer.
        QObject::connect(&m_timers[static_cast<std::size_t>(i)], &QTimer::timeout, [tick, id] { tick(id); });
    }
}

void QtTimers::setEnabled(ports::TimerId id, bool on) {
    QTimer &t = m_timers[static_cast<std::size_t>(ports::timerIndex(id))];
    m_pacer.settle();
    // An active timer is left alone, because start() would restart its interval and shift its
    // ticks.
    if (on && !t.isActive())
        t.start();
    else if (!on)
        t.stop();
}

void QtTimers::setInterval(ports::TimerId id, int ms) {
    QTimer &t = m_timers[static_cast<std::size_t>(ports::timerIndex(id))];
    // Returns early because setting even the same interval on a running timer would restart it.
    if (t.interval() == ms)
        return;
    t.setInterval(ms); // a running timer starts its new interval now
}

bool QtTimers::enabled(ports::TimerId id) const {
    return m_timers[static_cast<std::size_t>(ports::timerIndex(id))].isActive();
}

void QtEventPump::doEvents() {
    if (m_before)
        m_before();
    // User input is excluded so typed keys and clicks wait until the running handler returns.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

std::u16string QtClipboard::text() {
    return QGuiApplication::clipboard()->text().toStdU16String();
}
void QtClipboard::setText(const std::u16string &text) {
    QGuiApplication::clipboard()->setText(QString::fromStdU16String(text));
}
void QtClipboard::clear() {
    QGuiApplication::clipboard()->clear();
}
bool QtClipboard::hasText() {
    return !QGuiApplication::clipboard()->text().isEmpty();
}
void QtClipboard::beep() {
    QApplication::beep();
}

} // namespace qtui
