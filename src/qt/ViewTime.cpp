/*
 * real() hands out one shared SteadyTime. Its ms() counts from the moment it was built, and each
 * of its timers is a single-shot QTimer whose call comes from the event loop.
 */
#include "qt/ViewTime.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace qtui {

namespace {

class QtTimer final : public ViewTime::Timer {
public:
    explicit QtTimer(std::function<void()> call) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(call));
    }
    void start(std::int64_t ms) override {
        // QTimer takes an int, so the delay is clamped to 0..INT_MAX. A negative delay fires at
        // once, and a larger one waits INT_MAX ms. Starting an active QTimer restarts it, which
        // replaces the pending call.
        m_timer.start(static_cast<int>(std::clamp<std::int64_t>(ms, 0, std::numeric_limits<int>::max())));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SteadyTime final : public ViewTime {
public:
    SteadyTime() { m_clock.start(); }
    std::int64_t ms() const override { return m_clock.elapsed(); }
    std::unique_ptr<Timer> timer(std::function<void()> call) override {
        return std::make_unique<QtTimer>(std::move(call));
    }

private:
    QElapsedTimer m_clock;
};

} // namespace

ViewTime &ViewTime::real() {
    // This is a function-local static, so the clock is built and started on the first call of
    // real().
    static SteadyTime time;
    return time;
}

} // namespace qtui
