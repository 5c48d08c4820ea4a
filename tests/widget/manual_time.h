// A view's time in a test: it stands still until the test moves it on, and each timer due on the way makes
// its call then, at its time, in the order they fall due.
#pragma once

#include "qt/ViewTime.h"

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
