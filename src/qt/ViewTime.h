#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace qtui {

// The time a view paces its drawing by: how late it is, and calls made once a while from now. The program's
// is the steady clock and Qt's timers; a test hands the view one that stands still until the test moves it.
class ViewTime {
public:
    // A call made once, a while after it was started.
    class Timer {
    public:
        virtual ~Timer() = default;
        // The call comes `ms` milliseconds from now (at once for none), in place of one still to come.
        virtual void start(std::int64_t ms) = 0;
        virtual void stop() = 0;
        // Started, and the call not made yet.
        virtual bool isActive() const = 0;
    };

    virtual ~ViewTime() = default;
    // Milliseconds since an arbitrary start, steady.
    virtual std::int64_t ms() const = 0;
    // A timer that makes `call` when it is due; it makes none once it is destroyed.
    virtual std::unique_ptr<Timer> timer(std::function<void()> call) = 0;

    // The program's: the steady clock, and timers whose calls come from the event loop.
    static ViewTime &real();
};

} // namespace qtui
