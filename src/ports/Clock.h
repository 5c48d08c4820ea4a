#pragma once

#include <cstdint>
#include <string>

namespace ports {

// Time for the waits and the time stamps.
// Contract: waitUntil() lets no event run, and afterwards now() is at least the time waited for, on a clock
// that does not wrap at midnight. The time passes by sleeping rather than spinning, either at once or (the
// window's clock) just before anything outside the program could tell the difference.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary start, steady.
    virtual double now() = 0;
    virtual void waitUntil(double t) = 0;
    // The local date and time in the general date-and-time text form, e.g. "2026/12/12 21:30:16".
    virtual std::u16string dateTimeText() = 0;
    // The local wall clock in milliseconds since 1970-01-01 00:00 (read as if UTC), at now().
    virtual std::int64_t localMillis() = 0;

    // The pacing: a clock that keeps its waits (the window's) sleeps them in settle(), which every adapter
    // that does something visible outside the program calls first; it is handed to those adapters when they
    // are made. A clock that passes its time at once (a test's) keeps none.
    virtual void settle() {}
    // Seconds of the waits kept that have not passed yet.
    virtual double ahead() const { return 0; }
    // The part of the waits kept that has not passed is not waited (a paced send stopped).
    virtual void forget() {}
};

} // namespace ports
