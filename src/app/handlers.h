// The order in which the window's handlers run. Handlers run one at a time; a handler may run another inside
// it (a box, a pacing wait that lets the abort key through), but an event that arrives while one runs (a
// received batch, a timer's tick, a lost line, the pool's news, a resize, the window's close or a quit from
// outside) is held and runs after the outermost handler has ended, once, in a fixed order. The window's
// adapter only tells this class what arrived and gives it a way to run the held events later from its event
// loop.
#pragma once

#include "ports/Timers.h"

#include <array>
#include <cstddef>
#include <functional>

namespace app {

// An event that can wait for the handler that runs. Its order here is the order in which the held ones run.
enum class HeldEvent : std::size_t {
    Close,   // the window's close: runs alone, the rest stays held
    Resize,  // the layout after a resize
    Receive, // a received batch
    Lost,    // the line was lost
    Pool,    // the MAC pool's answer or state changed
    Tick,    // a timer's tick (one per timer, see `holdTick`)
    Quit,    // a quit from outside (a signal): last
};

class HandlerQueue {
public:
    static constexpr std::size_t kTimers = ports::kTimerCount;

    struct Hooks {
        // After every handler, with whether another still runs around it: the window shows the state.
        std::function<void(bool inner)> afterEach;
        // After a handler that threw, in place of `afterEach`.
        std::function<void()> afterFailure;
        // After the outermost handler: work that waits for no handler to run (held input, the page log).
        std::function<void()> afterOutermost;
        // Ask the event loop to call `runHeld` soon (once; the queue asks again only after it was called).
        std::function<void()> post;
    };

    explicit HandlerQueue(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // Runs `handler` now. An exception leaves the queue as it was before (and is passed on).
    void run(const std::function<void()> &handler);
    // True while a handler runs: an event that arrives now must be held.
    bool busy() const { return m_depth > 0; }

    // Holds an event until the outermost handler has ended.
    void hold(HeldEvent e);
    void holdTick(std::size_t timer);
    bool held(HeldEvent e) const;
    bool anyHeld() const;

    // Runs the held events in order, each through `dispatch` (a tick with its timer). A held close runs
    // alone: the others stay held for the next call.
    void runHeld(const std::function<void(HeldEvent, std::size_t timer)> &dispatch);

private:
    void postIfHeld();

    Hooks m_hooks;
    int m_depth = 0;
    std::array<bool, static_cast<std::size_t>(HeldEvent::Quit) + 1> m_held{};
    std::array<bool, kTimers> m_ticks{};
    bool m_posted = false;
};

} // namespace app
