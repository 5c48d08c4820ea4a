/*
 * Runs the window's handlers while tracking their nesting depth, and calls the hooks after each
 * one. Events that arrive while a handler runs are held. Once the outermost handler ends, `post`
 * asks the event loop once to call `runHeld`, which dispatches the held events in enum order.
 */
#include "app/handlers.h"

#include <algorithm>
#include <utility>

namespace app {

void HandlerQueue::run(const std::function<void()> &handler) {
    ++m_depth;
    try {
        handler();
    } catch (...) {
        // The depth is restored before the hooks run and the exception is rethrown, so `busy()` is
        // as it was before. When `afterFailure` is set, it replaces `afterEach`.
        --m_depth;
        if (m_hooks.afterFailure)
            m_hooks.afterFailure();
        else if (m_hooks.afterEach)
            m_hooks.afterEach(m_depth > 0);
        throw;
    }
    --m_depth;
    if (m_hooks.afterEach)
        m_hooks.afterEach(m_depth > 0);
    if (m_depth > 0)
        return;
    if (m_hooks.afterOutermost)
        m_hooks.afterOutermost();
    // What the outermost handler's end started may itself have run handlers; the held events wait for none.
    if (m_depth == 0)
        postIfHeld();
}

void HandlerQueue::hold(HeldEvent e) {
    m_held[static_cast<std::size_t>(e)] = true;
}

void HandlerQueue::holdTick(std::size_t timer) {
    if (timer < kTimers) {
        m_ticks[timer] = true;
        m_held[static_cast<std::size_t>(HeldEvent::Tick)] = true;
    }
}

bool HandlerQueue::held(HeldEvent e) const {
    return m_held[static_cast<std::size_t>(e)];
}

bool HandlerQueue::anyHeld() const {
    return std::find(m_held.begin(), m_held.end(), true) != m_held.end();
}

void HandlerQueue::postIfHeld() {
    // m_posted prevents a second post until runHeld resets it.
    if (m_posted || !anyHeld() || !m_hooks.post)
        return;
    m_posted = true;
    m_hooks.post();
}

void HandlerQueue::runHeld(const std::function<void(HeldEvent, std::size_t)> &dispatch) {
    m_posted = false;
    for (std::size_t i = 0; i < m_held.size(); ++i) {
        const auto e = static_cast<HeldEvent>(i);
        // Each flag is cleared before dispatch, so a handler that holds the same event again
        // leaves it for the next pass.
        if (!std::exchange(m_held[i], false))
            continue;
        if (e == HeldEvent::Tick) {
            for (std::size_t t = 0; t < kTimers; ++t)
                if (std::exchange(m_ticks[t], false))
                    dispatch(e, t);
        } else {
            dispatch(e, 0);
        }
        if (e == HeldEvent::Close)
            return;
    }
}

} // namespace app
