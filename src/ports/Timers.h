#pragma once

namespace ports {

// Timer1 .. Timer7 are the window's own (their ticks run the handlers of the same names); PortWatch looks for
// a vanished port to come back. The code names each by what it does.
enum class TimerId {
    Timer1,
    Timer2,
    Timer3,
    Timer5,
    Timer6,
    Timer7,
    PortWatch,
    ScriptLine = Timer1,      // the armed script, one line per tick (sda)
    MacWatchdog = Timer2,     // MAC writing gives up on a switch that stopped answering
    UpgradeWatchdog = Timer3, // one tick a second while BIOS.txt's upgrade runs; gives up after 120
    ScriptEnter = Timer5,     // the Enter that follows a script sent by a click
    BannerRepaint = Timer6,   // the banner painted again once a resize has settled
    TimedInput = Timer7,      // timed input and monitoring, one tick a second
};
constexpr int kTimerCount = 7;
inline int timerIndex(TimerId id) {
    return static_cast<int>(id);
}
// The timers' intervals in milliseconds.
inline int timerInterval(TimerId id) {
    constexpr int ms[kTimerCount] = {50, 3000, 1000, 3000, 1200, 1000, 250};
    return ms[timerIndex(id)];
}

// The interval timers. Ticks run on the window's thread only; a tick that falls due while a handler is
// busy runs after it, once.
class Timers {
public:
    virtual ~Timers() = default;
    virtual void setEnabled(TimerId id, bool on) = 0;
    virtual bool enabled(TimerId id) const = 0;
    // A running timer's next tick comes `ms` after this call, and every `ms` from then on.
    virtual void setInterval(TimerId id, int ms) = 0;
};

} // namespace ports
