// The small platform services: clock, message boxes, timers, the event pump and the clipboard.
#pragma once

#include "ports/Clipboard.h"
#include "ports/Clock.h"
#include "ports/Dialogs.h"
#include "ports/EventPump.h"
#include "ports/Timers.h"

#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>

class QWidget;

namespace qtui {

// A steady clock whose waits sleep. A wait is kept rather than slept at once: `now` counts it at once, and
// the time is slept by `settle`, which the window calls before anything outside the program can tell (a read
// or write of the line, a timer started, a box shown, events let run, the handler's end). Waits that follow
// each other with nothing of that kind between them, such as the page pauses of one batch, cost one sleep.
class SteadyClock : public ports::Clock {
public:
    double now() override;
    void waitUntil(double t) override;
    std::u16string dateTimeText() override;
    std::int64_t localMillis() override;
    void settle() override;
    double ahead() const override;
    // now() comes back to the real time.
    void forget() override;

private:
    static double realNow();
    double m_until = 0; // the end of the waits kept so far
};

// The program is ending (a quit signal): the message box or file dialog open now closes as if the operator
// had closed it (its safe answer: OK of a box that has only OK, else Cancel or No; no file), and the windows
// there are open no other: each is answered so at once.
void endDialogs();

// Message boxes and the file dialog, which opens in the program's folder.
class QtDialogs : public ports::Dialogs {
public:
    QtDialogs(QWidget *parent, std::filesystem::path folder);
    ~QtDialogs() override;
    QtDialogs(const QtDialogs &) = delete;
    QtDialogs &operator=(const QtDialogs &) = delete;
    ports::Answer msgBox(const std::u16string &text, ports::Buttons buttons, const std::u16string &title,
                         ports::Default defaultButton) override;
    std::u16string openFile(const std::u16string &filter) override;

private:
    friend void endDialogs();
    QWidget *m_parent;
    std::filesystem::path m_folder;
    bool m_ended = false; // the program is ending: every box is answered at once as closed
};

// The timers; each tick is handed to `tick` with the timer's id.
class QtTimers : public ports::Timers {
public:
    // The waits `pacer` keeps are slept before a timer starts or stops.
    QtTimers(std::function<void(ports::TimerId)> tick, ports::Clock &pacer);
    void setEnabled(ports::TimerId id, bool on) override;
    bool enabled(ports::TimerId id) const override;
    void setInterval(ports::TimerId id, int ms) override;

private:
    std::array<QTimer, ports::kTimerCount> m_timers;
    ports::Clock &m_pacer;
};

// Lets pending painting run once. Receive events and timer ticks are held by the window until the running
// handler returns, and typed keys wait too, so no handler ever runs nested inside another.
class QtEventPump : public ports::EventPump {
public:
    // `pace` is the window's pacing wait.
    QtEventPump(std::function<void()> beforePump, std::function<void()> pace)
        : m_before(std::move(beforePump)), m_pace(std::move(pace)) {}
    void doEvents() override;
    void paceWait() override { m_pace(); }

private:
    std::function<void()> m_before;
    std::function<void()> m_pace;
};

class QtClipboard : public ports::Clipboard {
public:
    std::u16string text() override;
    void setText(const std::u16string &text) override;
    void clear() override;
    bool hasText() override;
    void beep() override;
};

// Memory the program frees goes back to the system. By default the C library raises the sizes below which it
// keeps freed memory for reuse each time a large block is freed (the pane's text as it grows), and the
// process then keeps megabytes it no longer uses; called at start-up, before anything is allocated in
// earnest.
void returnFreedMemory();

// Loads Qt's own Simplified Chinese translations, so the buttons of message boxes and dialogs speak the
// language of the program's texts; false when they are not installed.
bool installChineseTranslations();

// Converts "文本文件*.txt|*.txt" into Qt's "文本文件 (*.txt)".
QString qtFilter(const std::u16string &filter);

} // namespace qtui
