#include "app/handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using app::HandlerQueue;
using app::HeldEvent;

// A window in miniature: what the hooks saw, and the event loop's posted calls.
struct Window {
    std::vector<std::string> seen;
    int posted = 0;
    HandlerQueue queue{{
        [this](bool inner) { seen.push_back(inner ? "after inner" : "after outer"); },
        [this] { seen.push_back("after failure"); },
        [this] { seen.push_back("outermost"); },
        [this] { ++posted; },
    }};
    // The event loop: every posted call runs, and only those.
    int ranHeld = 0;
    void loop() {
        while (ranHeld < posted) {
            ++ranHeld;
            runHeld();
        }
    }
    void runHeld() {
        queue.runHeld([this](HeldEvent e, std::size_t timer) {
            queue.run([this, e, timer] {
                seen.push_back("held " + std::to_string(static_cast<int>(e)) + "/" + std::to_string(timer));
            });
        });
    }
};

TEST(HandlerQueue, EventsDuringAHandlerRunAfterTheOutermostOnceAndInOrder) {
    Window w;
    w.queue.run([&] {
        EXPECT_TRUE(w.queue.busy());
        w.queue.run([&] {
            // Arrivals in a mixed order, one of them twice.
            w.queue.hold(HeldEvent::Quit);
            w.queue.holdTick(5);
            w.queue.hold(HeldEvent::Receive);
            w.queue.holdTick(1);
            w.queue.hold(HeldEvent::Receive);
            w.queue.hold(HeldEvent::Pool);
        });
        EXPECT_EQ(w.posted, 0) << "nothing runs while the outer handler still runs";
    });
    EXPECT_FALSE(w.queue.busy());
    EXPECT_EQ(w.seen, (std::vector<std::string>{"after inner", "after outer", "outermost"}));
    EXPECT_EQ(w.posted, 1);
    w.seen.clear();
    w.runHeld();
    const std::vector<std::string> held{"held 2/0", "held 4/0", "held 5/1", "held 5/5", "held 6/0"};
    std::vector<std::string> ran;
    for (const auto &s : w.seen)
        if (s.rfind("held", 0) == 0)
            ran.push_back(s);
    EXPECT_EQ(ran, held);
    EXPECT_FALSE(w.queue.anyHeld());
}

TEST(HandlerQueue, AHeldCloseRunsAloneAndTheRestWaits) {
    Window w;
    w.queue.run([&] {
        w.queue.hold(HeldEvent::Receive);
        w.queue.hold(HeldEvent::Close);
    });
    w.seen.clear();
    w.runHeld();
    EXPECT_EQ(w.seen.front(), "held 0/0");
    EXPECT_TRUE(w.queue.held(HeldEvent::Receive));
    EXPECT_FALSE(w.queue.held(HeldEvent::Close));
}

TEST(HandlerQueue, AThrowingHandlerLeavesTheQueueIdleAndShownAndIsPassedOn) {
    Window w;
    EXPECT_THROW(w.queue.run([&] {
        w.queue.hold(HeldEvent::Lost);
        throw std::runtime_error("handler failed");
    }),
                 std::runtime_error);
    EXPECT_FALSE(w.queue.busy());
    EXPECT_EQ(w.seen, (std::vector<std::string>{"after failure"}));
    // The held event is not lost: the next handler's end posts it.
    w.queue.run([] {});
    EXPECT_EQ(w.posted, 1);
}

TEST(HandlerQueue, IsPostedOnceUntilItRunsAndAgainForWhatArrivesAfter) {
    Window w;
    w.queue.run([&] { w.queue.hold(HeldEvent::Receive); });
    w.queue.run([&] { w.queue.hold(HeldEvent::Pool); });
    EXPECT_EQ(w.posted, 1);
    w.loop();
    EXPECT_FALSE(w.queue.anyHeld());
    // A tick held after the loop ran is posted again and runs.
    const int before = w.posted;
    w.queue.run([&] { w.queue.holdTick(2); });
    EXPECT_EQ(w.posted, before + 1);
    w.seen.clear();
    w.loop();
    EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), "held 5/2"), w.seen.end());
    // A timer the queue does not know is not held.
    w.queue.run([&] { w.queue.holdTick(HandlerQueue::kTimers); });
    EXPECT_FALSE(w.queue.anyHeld());
}

} // namespace
