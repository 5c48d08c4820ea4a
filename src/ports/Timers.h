#pragma once

namespace ports {

// Timer1 .. Timer7 are the window's own; PortWatch looks for a vanished port to come back.
enum class TimerId { Timer1, Timer2, Timer3, Timer5, Timer6, Timer7, PortWatch };
constexpr int kTimerCount = 7;
inline int timerIndex(TimerId id) {
    return static_cast<int>(id);
}
// The designed intervals in milliseconds.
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
