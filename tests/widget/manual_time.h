// A view's time in a test: it stands still until the test moves it on, and each timer due on the way makes
// its call then, at its time, in the order they fall due; with it, the turns of the event loop that go by.
#pragma once

#include "qt/ViewTime.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ManualTime final : public qtui::ViewTime {
public:
    ManualTime() = default;
    ManualTime(const ManualTime &) = delete;
    ManualTime &operator=(const ManualTime &) = delete;

    std::int64_t ms() const override { return m_now; }
    std::unique_ptr<Timer> timer(std::function<void()> call) override {
        return std::make_unique<ManualTimer>(*this, std::move(call));
    }

    // Moves the time on by `ms`; `between` runs after each call made on the way (the event loop's turn: a
    // paint the call asked for comes before the time moves on).
    void advance(std::int64_t ms, const std::function<void()> &between = {}) {
        const std::int64_t until = m_now + std::max<std::int64_t>(0, ms);
        for (;;) {
            ManualTimer *next = nullptr;
            for (ManualTimer *t : m_timers)
                if (t->due && *t->due <= until && (!next || *t->due < *next->due))
                    next = t;
            if (!next)
                break;
            m_now = std::max(m_now, *next->due);
            next->due.reset();
            next->call(); // may start, stop or destroy timers
            if (between)
                between();
        }
        m_now = until;
    }
    // Timers started whose call has not come yet.
    int active() const {
        return static_cast<int>(
            std::count_if(m_timers.begin(), m_timers.end(), [](auto *t) { return t->due; }));
    }

private:
    struct ManualTimer final : Timer {
        ManualTimer(ManualTime &owner, std::function<void()> c) : time(owner), call(std::move(c)) {
            time.m_timers.push_back(this);
        }
        ~ManualTimer() override { std::erase(time.m_timers, this); }
        ManualTimer(const ManualTimer &) = delete;
        ManualTimer &operator=(const ManualTimer &) = delete;
        void start(std::int64_t ms) override { due = time.m_now + std::max<std::int64_t>(0, ms); }
        void stop() override { due.reset(); }
        bool isActive() const override { return due.has_value(); }

        ManualTime &time;
        std::function<void()> call;
        std::optional<std::int64_t> due;
    };

    std::int64_t m_now = 0;
    std::vector<ManualTimer *> m_timers;
};

// Lets Qt do what is pending (a repaint asked for once the running handler is done, the layout of scroll bars
// that came or went, the paints that follow) until a pass of the event loop finds nothing more to do.
inline void settle() {
    struct EventCounter : QObject {
        int events = 0;
        bool eventFilter(QObject *, QEvent *) override {
            ++events;
            return false;
        }
    } counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    for (int passes = 0; passes < 100; ++passes) {
        counter.events = 0;
        QCoreApplication::processEvents();
        if (counter.events == 0)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

// Lets `ms` of the time pass as it passes for a window: Qt does what is pending first, and again after each
// call that falls due on the way (the paint the call asked for).
inline void pass(ManualTime &time, std::int64_t ms) {
    settle();
    time.advance(ms, settle);
}
