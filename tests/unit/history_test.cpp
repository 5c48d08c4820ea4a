/*
 * Tests the command history and Tab completion of both consoles. Lines typed with Form_KeyPress
 * and ended by Enter are always sent; they are stored in cmdhist only when at least five
 * characters long and not already there. Up (38) and Down (40) move cmdpos through the table, and
 * the next Enter resends the selected entry one paced write per character. Tab (9) sends the
 * prompt line's text after its first '#' followed by two tabs and a CR. TestForm's fakes record
 * what was written, waited, drawn and beeped.
 */
#include "fakes/fakes.h"
#include "input/history.h"
#include "input/keyboard.h"

#include <gtest/gtest.h>

using fakes::TestForm;

namespace {

using Writes = std::vector<std::u16string>;

struct History : ::testing::Test {
    TestForm t;
    app::Form1 &f = t.f;
    void SetUp() override {
        t.load();
        // The renderer's drawing position starts at Label1's corner, where Form_Resize also puts
        // it.
        f.zuobiaox = f.Label1.Left;
        f.zuobiaoy = f.Label1.Top;
    }
    // A typed line and Enter in the form console, then the switch's answer resets the count.
    void enterLine(std::u16string_view line) {
        for (char16_t c : line) {
            int a = c;
            input::Form_KeyPress(f, a);
        }
        int cr = 13;
        input::Form_KeyPress(f, cr);
        // Without this reset ib would keep counting across lines, as it does with a switch that
        // does not echo.
        f.ib = 0;
    }
    int formDown(int code) {
        // The handler takes the code by reference, so the returned value shows whether it
        // cancelled the key by setting it to 0.
        input::Form_KeyDown(f, code, 0);
        return code;
    }
    int paneDown(int code) {
        input::RichTextBox1_KeyDown(f, code, 0);
        return code;
    }
};

// "show" has four characters and is not stored, and the second "show1" is not stored again. Slots
// count from 1, and cmdpos rests one past the newest entry: 3 after two entries. Every line still
// reaches the wire.
TEST_F(History, StoresLinesOfFiveCharactersOrMoreOnce) {
    enterLine(u"show");
    EXPECT_EQ(f.cmdcount, 0);
    enterLine(u"show1");
    enterLine(u"dir /a");
    enterLine(u"show1");
    EXPECT_EQ(f.cmdcount, 2);
    EXPECT_EQ(f.cmdhist[1], u"show1\r");
    EXPECT_EQ(f.cmdhist[2], u"dir /a\r");
    EXPECT_EQ(f.cmdpos, 3);
    EXPECT_TRUE(input::shangcb(f, u"dir /a\r"));
    EXPECT_FALSE(input::shangcb(f, u"DIR /a\r")); // case counts
    EXPECT_EQ(t.serial.wire(), u"show\rshow1\rdir /a\rshow1\r");
}

// With an empty table the key is cancelled, cmdpos stays at 1 and recall is set, but nothing is
// drawn.
TEST_F(History, UpAtStartSelectsNothingAndShowsNothing) {
    EXPECT_EQ(formDown(38), 0);
    EXPECT_EQ(f.cmdpos, 1);
    EXPECT_TRUE(f.recall);
    EXPECT_TRUE(t.surface.drawn.empty());
}

TEST_F(History, UpUpEnterSendsTheEntryBeforeTheNewestPacedAndLeavesTheCursorOnTheNewest) {
    enterLine(u"first");
    enterLine(u"second");
    enterLine(u"third");
    t.serial.writes.clear();
    t.clock.waits.clear();
    formDown(38);
    // The recalled entry is drawn with the CR it was stored with.
    EXPECT_EQ(t.surface.text().substr(t.surface.text().size() - 6), u"third\r");
    formDown(38);
    int cr = 13;
    input::Form_KeyPress(f, cr);
    EXPECT_EQ(t.serial.writeTexts(), (Writes{u"s", u"e", u"c", u"o", u"n", u"d", u"\r"}));
    EXPECT_EQ(t.clock.waits.size(), 7u);
    // After a recalled Enter cmdpos stays on the newest entry (3), not one past it as after a
    // typed line, so the next Up steps to 2.
    EXPECT_EQ(f.cmdpos, 3);
    EXPECT_FALSE(f.recall);
    EXPECT_EQ(f.keyline[0], u"\r"); // the typed CR stays collected
    // The next Up shows the entry before the newest.
    formDown(38);
    EXPECT_EQ(f.cmdpos, 2);
}

// Down moves cmdpos no further than kCmdhist + 1, one past the table. An Enter there sends nothing
// and sets cmdpos back to 1.
TEST_F(History, DownStopsPastTheTableAndThenSendsNothing) {
    enterLine(u"first");
    for (int i = 0; i < 1500; ++i)
        formDown(40);
    EXPECT_EQ(f.cmdpos, app::Module1::kCmdhist + 1);
    t.serial.writes.clear();
    int cr = 13;
    input::Form_KeyPress(f, cr);
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(f.cmdpos, 1);
}

// Once the table is full, each new entry shifts the oldest out. After kCmdhist + 1 lines, slot 1
// holds "cmd 2" and slot 1000 holds "cmd 1001", and the vector keeps index 0 plus kCmdhist slots.
TEST_F(History, AFullTableDropsItsOldestEntry) {
    for (int i = 1; i <= app::Module1::kCmdhist + 1; ++i)
        enterLine(u"cmd " + fakes::u16(std::to_string(i)));
    EXPECT_EQ(f.cmdcount, app::Module1::kCmdhist);
    EXPECT_EQ(f.cmdhist[1], u"cmd 2\r");
    EXPECT_EQ(f.cmdhist[1000], u"cmd 1001\r");
    EXPECT_EQ(f.cmdpos, 1001);
    EXPECT_EQ(f.cmdhist.size(), static_cast<std::size_t>(app::Module1::kCmdhist + 1));
    formDown(38);
    int cr = 13;
    t.serial.writes.clear();
    input::Form_KeyPress(f, cr);
    EXPECT_EQ(t.serial.wire(), u"cmd 1001\r");
}

// Each Up inserts its entry at selpos, in front of what the earlier Up inserted. "second\r" goes
// in first, then "first\r" lands before it.
TEST_F(History, PaneConsoleShowsEntriesAtTheReceivePosition) {
    enterLine(u"first");
    enterLine(u"second");
    f.RichTextBox1.setText(u"sw#\r\nsw#");
    f.selpos = 3;
    EXPECT_EQ(paneDown(38), 0);
    paneDown(38);
    EXPECT_EQ(t.rtb1.text(), u"sw#first\rsecond\r\r\nsw#");
}

// The refused Enter leaves the selection as it was: recall stays set and cmdpos stays 1.
TEST_F(History, RecalledEntryOnAClosedPortIsRefusedWithABeepAndStaysSelected) {
    enterLine(u"first");
    const auto sent = t.serial.writes.size();
    f.MSComm1.setPortOpen(false);
    formDown(38);
    int cr = 13;
    input::Form_KeyPress(f, cr);
    EXPECT_EQ(t.serial.writes.size(), sent);
    EXPECT_EQ(t.clipboard.beeps, 1);
    EXPECT_TRUE(f.recall);
    EXPECT_EQ(f.cmdpos, 1);
}

// text is the page placed in Label2; sent, bntxc and ntf are what the Tab key is expected to write
// and leave behind.
struct TabCase {
    const char *name;
    std::u16string text;
    std::u16string sent; // joined; every character is its own write
    double bntxc;
    std::u16string ntf;
};

class TabCompletion : public History, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabCompletion, SendsTheTextAfterThePromptWithTwoTabsAndACr) {
    const auto &c = GetParam();
    f.Label2.Caption = c.text;
    // Starting from ib = 2, a Tab that sends something leaves ib at 2 × 2 + bntxc − 1. For the
    // first case that is 4 + 10 − 1 = 13.
    f.ib = 2;
    EXPECT_EQ(formDown(9), 0);
    EXPECT_TRUE(f.tabcr);
    EXPECT_EQ(t.serial.wire(), c.sent);
    EXPECT_EQ(t.serial.writes.size(), c.sent.size());
    EXPECT_EQ(t.clock.waits.size(), c.sent.size());
    EXPECT_EQ(f.bntxc, c.bntxc);
    EXPECT_EQ(f.ntf, c.ntf);
    EXPECT_EQ(f.outs, c.sent.empty());
    EXPECT_EQ(f.ib, c.sent.empty() ? 2 : 2 * 2 + c.bntxc - 1);
}

// ntf keeps the page from its last CR onward. A CR only at index 0 does not count, so "\rsw#sh"
// sends nothing. In the first three cases bntxc equals ntf's length, for example 10 for
// "\rswitch#sh".
INSTANTIATE_TEST_SUITE_P(
    Cases, TabCompletion,
    ::testing::Values(TabCase{"PromptLineAfterACr", u"boot\rswitch#sh", u"sh\t\t\r", 10, u"\rswitch#sh"},
                      TabCase{"CrLfLineEnds", u"x\r\nsw-1#show ip", u"show ip\t\t\r", 14,
                              u"\r\nsw-1#show ip"},
                      TabCase{"FirstHashOfTheLine", u"z\r\na#b#c", u"b#c\t\t\r", 7, u"\r\na#b#c"},
                      TabCase{"NoCrAfterTheFirstCharacter", u"\rsw#sh", u"", 0, u"sw#sh"},
                      TabCase{"NoPrompt", u"x\r\nlogin: ", u"", 9, u"\r\nlogin: "},
                      TabCase{"OneCharacter", u"#", u"", 0, u""}),
    [](const auto &c) { return std::string(c.param.name); });

TEST_F(History, TabKeepsWhatItFoundEarlier) {
    f.Label2.Caption = u"x\r\nsw#ab";
    formDown(9);
    EXPECT_EQ(t.serial.wire(), u"ab\t\t\r");
    // Nothing new is found in "xy": the earlier prompt text is sent again.
    f.Label2.Caption = u"xy";
    formDown(9);
    EXPECT_EQ(t.serial.wire(), u"ab\t\t\rab\t\t\r");
    // Without a CR after the first character, ntf is the page from its second character on: "y"
    // from "xy".
    EXPECT_EQ(f.ntf, u"y");
}

// Pending events run before the first write. Each of the four characters "v\t\t\r" gets its own
// transmit reset.
TEST_F(History, PaneTabLetsEventsRunThenSendsWithATransmitResetPerCharacter) {
    f.RichTextBox1.setText(u"x\r\nsw#v");
    int writesAtEvents = -1;
    t.events.actions.push_back([&] { writesAtEvents = static_cast<int>(t.serial.writes.size()); });
    EXPECT_EQ(paneDown(9), 0);
    EXPECT_EQ(writesAtEvents, 0);
    EXPECT_EQ(t.serial.wire(), u"v\t\t\r");
    EXPECT_EQ(t.serial.resets, 4);

    f.MSComm1.setPortOpen(false);
    paneDown(9);
    EXPECT_FALSE(f.outs);
}

// Characters typed in the pane are collected without echo, and completion appends them to the
// pane's last line.
TEST_F(History, PaneTabCompletesWhatWasTypedThoughThePaneDoesNotShowIt) {
    f.RichTextBox1.setText(u"boot\r\nSwitch#");
    for (char16_t c : std::u16string_view(u"sh int")) {
        int a = c;
        input::RichTextBox1_KeyPress(f, a);
    }
    EXPECT_EQ(t.rtb1.text(), u"boot\r\nSwitch#");
    EXPECT_EQ(paneDown(9), 0);
    EXPECT_EQ(t.serial.wire(), u"sh int\t\t\r");
    EXPECT_EQ(f.ntf, u"\r\nSwitch#sh int");
    EXPECT_EQ(t.rtb1.text(), u"boot\r\nSwitch#"); // the pane's text is what the switch sent
}

// 3000 characters is more than the line table holds; five Tabs in a row must still keep ib within
// kKeyline.
TEST_F(History, RepeatedTabsKeepTheCountWithinTheLineTable) {
    f.Label2.Caption = u"x\r\nsw#" + std::u16string(3000, u'x');
    for (int i = 0; i < 5; ++i)
        formDown(9);
    EXPECT_LE(f.ib, app::Module1::kKeyline);
}

} // namespace
