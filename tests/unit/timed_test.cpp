/*
 * Drives the timed-input handler Timer7_Timer through the Timed fixture and checks its two
 * counters, din for sending dingshi.txt and fin for saving history.txt. Each tick adds 2 to both
 * counters. The line goes out on the tick after din reaches 360, and the snapshot is taken on the
 * tick after fin reaches 1000; each counter then goes back to 0. Other tests check that the
 * counters survive switching timed input off and on, how sent lines are paced, and how the
 * snapshot is quoted. The last two show that a missing input file or an unwritable snapshot is
 * reported in the status label while the timer keeps running.
 */
#include "fakes/fakes.h"
#include "tools/modes.h"
#include "tools/timed.h"

#include <gtest/gtest.h>

using fakes::TestForm;
using ports::Answer;
using ports::TimerId;

namespace {

// A loaded form whose folder holds dingshi.txt: two commands, then an empty line.
struct Timed : TestForm {
    Timed() {
        // This text goes out as three writes, "show clock", "\nshow vlan" and "\n", as
        // SendingWaitsTwoSecondsThenPacesEachLine expects. Each later write starts with the LF
        // that ended the line before it.
        dir.write("dingshi.txt", "show clock\r\nshow vlan\r\n\r\n");
        load();
    }
    // Ticks Timer7 n times; returns the tick numbers (1-based) on which something was written to the line.
    std::vector<int> tick(int n) {
        std::vector<int> sendingTicks;
        for (int i = 1; i <= n; ++i) {
            // A tick counts as sending when the serial fake's write list grew during that tick.
            const auto before = serial.writes.size();
            tools::Timer7_Timer(f);
            if (serial.writes.size() != before)
                sendingTicks.push_back(i);
        }
        return sendingTicks;
    }
    bool snapshotTaken() const { return dir.exists("history.txt"); }
};

// Trace: din goes up 2 per tick, so after 180 ticks it is 360 and tick 181 sends. It then starts
// again from 0, so the next send is tick 362. fin reaches 1000 after 500 ticks, so tick 501 saves
// the snapshot.
TEST(TimedInput, SendsOnTick181AndSnapshotsOnTick501) {
    Timed t;
    // A non-empty pane, so the snapshot has text to save.
    t.rtb1.setText(u"x");
    EXPECT_EQ(t.tick(180), std::vector<int>{});
    EXPECT_EQ(t.tick(1), std::vector<int>{1});
    EXPECT_EQ(t.tick(181), std::vector<int>{181}); // tick 362
    EXPECT_EQ(t.tick(138), std::vector<int>{});    // tick 500
    EXPECT_FALSE(t.snapshotTaken());
    t.tick(1);
    EXPECT_TRUE(t.snapshotTaken());
    EXPECT_EQ(t.f.fin, 0);
    // Tick 501 is the 139th tick since the send on tick 362, so din is 2 × 139 = 278.
    EXPECT_EQ(t.f.din, 2 * 139);
}

TEST(TimedInput, CountersRunOnAcrossOffAndOn) {
    Timed t;
    // One Ok is queued for each box the mode switches may open, so no dialog is left unanswered.
    t.dialogs.answers = {Answer::Ok, Answer::Ok, Answer::Ok};
    tools::Option1_Click(t.f, 3);
    t.tick(100);
    tools::Option2_MouseUp(t.f); // machine control switches timed input off
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer7));
    tools::Option1_Click(t.f, 3);
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer7));
    // 100 ticks at 2 each give 200 on both counters, and switching timed input off and back on
    // keeps both values.
    EXPECT_EQ(t.f.din, 200);
    EXPECT_EQ(t.f.fin, 200);
    // 200 + 2 × 80 = 360 after 80 more ticks, so the 81st of them sends.
    EXPECT_EQ(t.tick(81), std::vector<int>{81});
}

TEST(TimedInput, SendingWaitsTwoSecondsThenPacesEachLine) {
    Timed t;
    // din at 360 means this one tick sends.
    t.f.din = 360;
    t.f.bstring = u"armed bs script\r\n";
    const double t0 = t.clock.now();
    tools::Timer7_Timer(t.f);
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"show clock", u"\nshow vlan", u"\n"}));
    for (std::size_t i = 0; i < 3; ++i) {
        // Worked numbers: the writes start 2.0, 3.62 and 5.24 s after t0. Each reset time falls
        // 1.62 s after its own write.
        EXPECT_NEAR(t.serial.writes[i].time - t0, 2.0 + 1.62 * static_cast<double>(i), 1e-9);
        EXPECT_NEAR(t.serial.resetTimes[i] - t0, 2.0 + 1.62 * static_cast<double>(i + 1), 1e-9);
    }
    EXPECT_EQ(t.f.bstring, u"show clock\r\nshow vlan\r\n\r\n"); // the shared script text is replaced
    EXPECT_EQ(t.f.din, 0);
}

TEST(TimedInput, SnapshotIsTheQuotedPaneTextWithCrLf) {
    Timed t;
    t.f.fin = 1000;
    tools::Timer7_Timer(t.f);
    // An empty pane still gives a two-quote line ending in CRLF: 4 bytes.
    EXPECT_EQ(t.dir.read("history.txt"), std::string("\"\"\r\n", 4));

    // The old snapshot is longer than the new one, so this checks that the file is replaced whole
    // and none of the old tail is left.
    t.dir.write("history.txt", "an older, longer snapshot\r\n");
    t.rtb1.setText(u"Switch#show \"run\"\r\n交换机#");
    t.f.fin = 1000;
    tools::Timer7_Timer(t.f);
    // Quotes inside the pane text are written as they are, with no escaping.
    EXPECT_EQ(t.dir.read("history.txt"), "\"Switch#show \"run\"\r\n交换机#\"\r\n");
}

TEST(TimedInput, UnreadableInputFileIsToldInTheStatusLabelAndTimedInputGoesOn) {
    Timed t;
    // Removing the input file makes the send on the next tick fail to read it.
    std::filesystem::remove(t.dir.path() / "dingshi.txt");
    t.f.bstring = u"armed\r\n";
    t.f.din = 360;
    t.timers.setEnabled(TimerId::Timer7, true);
    tools::Timer7_Timer(t.f);
    EXPECT_NE(t.f.Label1.Caption.find(t.folder.displayRoot() + u"/dingshi.txt"), std::u16string::npos);
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(t.f.bstring, u"armed\r\n");
    // The counter is reset even though nothing went out, so the next attempt comes a full 181
    // ticks later.
    EXPECT_EQ(t.f.din, 0);
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer7));
    EXPECT_TRUE(t.dialogs.shown.empty());

    // Back in place: the next sending goes out and the notice goes away.
    t.dir.write("dingshi.txt", "x\r\n");
    // din started again from 0, so tick 181 sends, and a successful send clears the notice.
    EXPECT_EQ(t.tick(181), std::vector<int>{181});
    EXPECT_TRUE(t.f.Label1.Caption.empty());
}

TEST(TimedInput, UnwritableSnapshotIsToldInTheStatusLabelAndTimedInputGoesOn) {
    Timed t;
    // A directory with the snapshot's name makes the write fail.
    std::filesystem::create_directory(t.dir.path() / "history.txt"); // cannot be written as a file
    t.timers.setEnabled(TimerId::Timer7, true);
    t.f.fin = 1000;
    tools::Timer7_Timer(t.f);
    EXPECT_NE(t.f.Label1.Caption.find(u"/history.txt"), std::u16string::npos);
    // As with the input file, the counter is reset even though the save failed.
    EXPECT_EQ(t.f.fin, 0);
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer7));
    EXPECT_TRUE(t.dialogs.shown.empty());
}

} // namespace
