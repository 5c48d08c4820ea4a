#include "fakes/fakes.h"
#include "input/keyboard.h"

#include <gtest/gtest.h>

#include <numeric>

using fakes::TestForm;

namespace {

using Writes = std::vector<std::u16string>;

void expectNear(const std::vector<double> &got, const std::vector<double> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-9) << "at " << i;
}

// Keys as the window delivers them: the key-down with the virtual-key code, then the key-press for a key that
// produces a character.
struct Keys : ::testing::Test {
    TestForm t;
    app::Form1 &f = t.f;
    void SetUp() override {
        t.load();
        f.zuobiaox = f.Label1.Left;
        f.zuobiaoy = f.Label1.Top;
    }
    int formDown(int code, int shift = 0) {
        input::Form_KeyDown(f, code, shift);
        return code;
    }
    int paneDown(int code, int shift = 0) {
        input::RichTextBox1_KeyDown(f, code, shift);
        return code;
    }
    void formType(std::u16string_view text) {
        for (char16_t c : text) {
            int a = c;
            input::Form_KeyPress(f, a);
        }
    }
    void paneType(std::u16string_view text) {
        for (char16_t c : text) {
            int a = c;
            input::RichTextBox1_KeyPress(f, a);
        }
    }
    std::vector<double> writeTimes() const {
        std::vector<double> v;
        for (const auto &w : t.serial.writes)
            v.push_back(w.time - t.serial.writes[0].time);
        return v;
    }
};

TEST_F(Keys, EnterSendsTheTypedLineOneCharacterPerWritePacedByHold) {
    formType(u"ab\bc");
    EXPECT_TRUE(t.serial.writes.empty()); // collected, not sent
    EXPECT_EQ(f.Label2.Caption, u"ac");
    EXPECT_EQ(t.surface.text(), u"ac"); // redrawn after the Backspace
    formType(u"\r");
    EXPECT_EQ(t.serial.writeTexts(), (Writes{u"a", u"c", u"\r"}));
    expectNear(writeTimes(), {0, 0.02, 0.04});
    expectNear(t.clock.waits, {0.02, 0.02, 0.02});
    EXPECT_EQ(t.serial.resets, 1); // the transmit reset comes before the line
    EXPECT_EQ(t.events.count, 1);
    EXPECT_TRUE(f.outs);
    EXPECT_EQ(f.sib, u"ac\r");
    EXPECT_EQ(f.ib, 3); // only a shown received character resets it
    for (int k = 0; k <= 3; ++k)
        EXPECT_TRUE(f.keyline[static_cast<std::size_t>(k)].empty()) << k;
}

TEST_F(Keys, APacedCharacterWaitsTheHoldFromThePreviousWritesReturnAndLatenessIsNotPaidBack) {
    // The third write returns 8 ms late (the thread not running for a scheduler tick).
    t.serial.afterWrite = [&] {
        if (t.serial.writes.size() == 3)
            t.clock.t += 0.008;
    };
    const std::vector<double> times{0, 0.02, 0.04, 0.068, 0.088, 0.108, 0.128};
    formType(u"enable\r");
    expectNear(writeTimes(), times);
    t.serial.writes.clear();
    formDown(38); // Up: the line just sent, recalled
    formType(u"\r");
    EXPECT_EQ(t.serial.wire(), u"enable\r");
    expectNear(writeTimes(), times);
}

TEST_F(Keys, PaneConsoleCollectsWithoutEchoAndSendsTheSameWay) {
    f.Label2.Caption = u"page";
    paneType(u"x\by\r");
    EXPECT_EQ(t.serial.writeTexts(), (Writes{u"y", u"\r"}));
    EXPECT_EQ(f.Label2.Caption, u"page");
    EXPECT_TRUE(t.surface.drawn.empty());
}

struct PaceCase {
    std::u16string typed;
    double hold;
    std::u16string wire;
};

class Pacing : public Keys, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(Pacing, UpperCaseSAndKDoubleAndHalveTheHoldAndAreSentToo) {
    formType(GetParam().typed);
    EXPECT_EQ(f.hold, GetParam().hold);
    t.clock.waits.clear();
    formType(u"\r");
    EXPECT_EQ(t.serial.wire(), GetParam().wire);
    ASSERT_FALSE(t.clock.waits.empty());
    EXPECT_NEAR(t.clock.waits[0], GetParam().hold * 0.02, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pacing,
                         ::testing::Values(PaceCase{u"SSS", 8, u"SSS\r"}, PaceCase{u"SSSK", 4, u"SSSK\r"},
                                           PaceCase{u"Show", 2, u"Show\r"}, PaceCase{u"show", 1, u"show\r"},
                                           PaceCase{u"KK", 0.25, u"KK\r"},
                                           PaceCase{u"SHOW SYS SHOW SYS SHOW SYS", 16,
                                                    u"SHOW SYS SHOW SYS SHOW SYS\r"},
                                           PaceCase{u"KKKKKKK", 0.0625, u"KKKKKKK\r"}));

TEST_F(Keys, TheHoldIsShownInTheStatusLabelWheneverSOrKIsTyped) {
    formType(u"S");
    EXPECT_EQ(f.Label1.Caption, u"发送间隔 hold = 2：每个字符之后等待 40 毫秒");
    formType(u"SSS");
    EXPECT_EQ(f.Label1.Caption, u"发送间隔 hold = 16：每个字符之后等待 320 毫秒");
    paneType(u"S");
    EXPECT_EQ(f.Label1.Caption,
              u"发送间隔 hold = 16：每个字符之后等待 320 毫秒，已是最大值（S 加倍，K 减半）");
    for (int i = 0; i < 8; ++i)
        paneType(u"K");
    EXPECT_EQ(f.Label1.Caption, u"发送间隔 hold = 0.0625：每个字符之后等待 1.25 毫秒");
    formType(u"K");
    EXPECT_EQ(f.Label1.Caption,
              u"发送间隔 hold = 0.0625：每个字符之后等待 1.25 毫秒，已是最小值（S 加倍，K 减半）");
    EXPECT_EQ(f.hold, 0.0625);
}

TEST_F(Keys, BackspaceOnAnEmptyLineSendsAndRedrawsNothing) {
    formType(u"\b");
    EXPECT_EQ(f.ib, 0);
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(t.surface.clsCount, 0);
}

TEST_F(Keys, BackspaceRedrawDropsTheLastCharacterOfThePageEvenIfReceived) {
    f.Label2.Caption = u"sw#";
    formType(u"\b");
    EXPECT_EQ(f.Label2.Caption, u"sw");
    EXPECT_EQ(t.surface.text(), u"sw");
    EXPECT_EQ(t.surface.drawn[0].x, f.Label1.Left);
}

struct ControlKey {
    int code, shift;
    std::u16string sent; // empty: nothing
};

class ControlKeys : public Keys, public ::testing::WithParamInterface<ControlKey> {};

TEST_P(ControlKeys, GoOutAtOnceInBothConsoles) {
    const auto &k = GetParam();
    formDown(k.code, k.shift);
    paneDown(k.code, k.shift);
    const Writes want = k.sent.empty() ? Writes{} : Writes{k.sent, k.sent};
    EXPECT_EQ(t.serial.writeTexts(), want);
    EXPECT_TRUE(t.clock.waits.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlKeys,
                         ::testing::Values(ControlKey{66, 2, u"\x02"}, ControlKey{88, 2, u"\x18"},
                                           ControlKey{68, 2, u"\x04"}, ControlKey{69, 2, u"\x05"},
                                           ControlKey{27, 0, u"\x1b"}, ControlKey{27, 3, u"\x1b"},
                                           ControlKey{66, 3, u""}, ControlKey{66, 0, u""},
                                           ControlKey{88, 6, u""}));

TEST_F(Keys, ControlKeysOnAClosedPortAreSkipped) {
    f.MSComm1.setPortOpen(false);
    formDown(66, 2);
    paneDown(27);
    EXPECT_TRUE(t.serial.writes.empty());
}

TEST_F(Keys, EscOutsideMachineControlIsSentAndCollected) {
    formDown(27);
    formType(u"\x1b");
    EXPECT_EQ(t.serial.writeTexts(), (Writes{u"\x1b"}));
    EXPECT_EQ(f.keyline[0], u"\x1b");
    EXPECT_EQ(f.ib, 1);
}

TEST_F(Keys, EscThatEndsMacModeIsCollectedAfterwards) {
    f.ctrlb = true;
    f.ctrlc = true;
    formDown(27);
    formType(u"\x1b");
    EXPECT_FALSE(f.ctrlc);
    EXPECT_EQ(f.keyline[0], u"\x1b");
}

TEST_F(Keys, CtrlOTogglesTheLineBreakWithFeedback) {
    formDown(79, 2);
    EXPECT_EQ(f.ufo, u"\n");
    formDown(79, 2);
    EXPECT_EQ(f.ufo, u"\r");
    EXPECT_EQ(t.surface.text(), u"Chr(10)Chr(13)");
    EXPECT_EQ(f.Label2.Caption, u"");
}

TEST_F(Keys, ClsClearsTheConsoleOnceAndIsSentToo) {
    f.RichTextBox1.setText(u"old");
    f.Label2.Caption = u"old page";
    f.holdos = f.holdbios = f.biosos = true;
    formType(u"cls\r");
    EXPECT_EQ(t.serial.wire(), u"cls\r");
    EXPECT_EQ(t.rtb1.text(), u"");
    EXPECT_EQ(f.Label2.Caption, u"");
    EXPECT_TRUE(t.surface.drawn.empty());
    EXPECT_FALSE(f.holdos || f.holdbios || f.biosos);
    const int cleared = t.surface.clsCount;
    f.ib = 0; // the switch answered
    formType(u"ab");
    EXPECT_EQ(t.surface.clsCount, cleared);
    EXPECT_EQ(t.surface.text(), u"ab");

    // The pane console's cls leaves the form surface alone.
    f.RichTextBox1.setText(u"old");
    f.ib = 0;
    paneType(u"cls\r");
    EXPECT_EQ(t.rtb1.text(), u"");
    EXPECT_EQ(t.surface.text(), u"ab");
}

// Nothing typed while the port is closed is ever sent, control keys included: each key is refused with a
// beep (a control key once, by its key-down), and the line typed before the port closed stays typed.
struct ClosedKeys : Keys, ::testing::WithParamInterface<bool> {
    void key(int code, int shift, char16_t ch) {
        const bool pane = GetParam();
        // A key its key-down cancelled produces no character.
        if (code != 0 && (pane ? paneDown(code, shift) : formDown(code, shift)) == 0)
            return;
        if (ch != 0)
            pane ? paneType(std::u16string(1, ch)) : formType(std::u16string(1, ch));
    }
};

TEST_P(ClosedKeys, AreNeverSentNotEvenAfterThePortIsOpenAgain) {
    key(0, 0, u'o');
    key(0, 0, u'k');
    t.clipboard.content = u"pasted";
    f.MSComm1.setPortOpen(false);
    key(0, 0, u'a');
    key(0, 0, u'b');
    key(66, 2, 2);  // Ctrl+B
    key(88, 2, 24); // Ctrl+X
    key(27, 0, 27); // Esc
    key(0, 0, 3);   // Ctrl+C, not one of the keys sent at once
    key(86, 2, 22); // Ctrl+V
    key(13, 0, 13); // Enter
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(t.clipboard.beeps, 8);
    EXPECT_EQ(t.clipboard.content, u"pasted");
    EXPECT_EQ(f.cmdcount, 0);
    EXPECT_EQ(f.ib, 2);
    EXPECT_EQ(f.keyline[0] + f.keyline[1] + f.keyline[2], u"ok");

    f.MSComm1.setPortOpen(true);
    key(13, 0, 13);
    EXPECT_EQ(t.serial.wire(), u"ok\r");
}

INSTANTIATE_TEST_SUITE_P(BothConsoles, ClosedKeys, ::testing::Values(false, true),
                         [](const auto &p) { return std::string(p.param ? "Pane" : "Form"); });

// A switch that does not echo never resets the typed count: the count grows with every line, but only the
// characters there are are written and waited for, so an Enter costs what its own line costs.
TEST_F(Keys, AnEnterWaitsOnlyForTheCharactersItSendsWhenTheSwitchDoesNotEcho) {
    t.clock.waits.clear();
    for (int line = 0; line < 50; ++line)
        paneType(u"abc\r"); // the pane console: no page pauses of the form console's echo
    EXPECT_EQ(f.ib, 200);
    EXPECT_EQ(t.serial.wire().size(), 200u);
    const double waited = std::accumulate(t.clock.waits.begin(), t.clock.waits.end(), 0.0);
    EXPECT_NEAR(waited, 200 * 0.02, 1e-6);
    t.clock.waits.clear();
    t.serial.writes.clear();
    paneType(u"xy\r");
    EXPECT_EQ(t.serial.wire(), u"xy\r");
    EXPECT_EQ(t.clock.waits.size(), 3u);
}

TEST_F(Keys, EnterReadsTheCountAfterTheEventsPoint) {
    formType(u"ab");
    // A receive event handled where Enter lets events run shows an answer and resets the count.
    t.events.actions.push_back([&] { f.ib = 0; });
    formType(u"\r");
    EXPECT_TRUE(t.serial.writes.empty());
}

TEST_F(Keys, CtrlFSwitchesToThePaneAndBack) {
    t.surface.picture = "background";
    EXPECT_EQ(formDown(70, 2), 70);
    EXPECT_FALSE(f.Me.KeyPreview);
    EXPECT_TRUE(t.rtb1.visible());
    EXPECT_TRUE(t.surface.picture.empty());

    t.dir.write("top.jpg", "picture");
    paneDown(70, 2);
    EXPECT_FALSE(t.rtb1.visible());
    EXPECT_EQ(t.surface.picture, t.dir.path() / "top.jpg");
    EXPECT_FALSE(f.Me.KeyPreview); // until a click on the window
}

TEST_F(Keys, CtrlVSendsTheClipboardWithTheTypedCharactersInFrontAndEmptiesIt) {
    t.clipboard.content = u"ver\r\nshow clock";
    formType(u"sh ");
    EXPECT_EQ(formDown(86, 2), 0);
    EXPECT_EQ(t.serial.writeTexts(), (Writes{u"sh ver", u"\nshow clock"}));
    EXPECT_TRUE(t.clipboard.content.empty());

    t.serial.writes.clear();
    t.clipboard.content = u"x";
    EXPECT_EQ(paneDown(86, 2), 0); // cancelled in the pane too: its character is not collected
    EXPECT_EQ(t.serial.writeTexts(), (Writes{u"x", u"\r"}));
}

TEST_F(Keys, CapitalHMarksThePageAndThePaneAndTogglesTimeStamps) {
    f.RichTextBox1.setText(u"0123456789");
    f.goodgirl = 4;
    formType(u"H");
    EXPECT_EQ(f.Label2.Caption, u"€€€H");
    EXPECT_EQ(t.rtb1.text(), u"0123€€€456789");
    EXPECT_TRUE(f.tnt);
    EXPECT_EQ(f.keyline[0], u"H");
    EXPECT_EQ(f.goodgirl, 4);

    paneType(u"H");
    EXPECT_FALSE(f.tnt);
    EXPECT_EQ(t.rtb1.selStart(), 4u);
    EXPECT_EQ(t.rtb1.text(), u"0123€€€456789");
}

TEST_F(Keys, EveryFormConsoleCharacterTurnsPageLoggingOn) {
    f.dochang = false;
    formType(u"\b");
    EXPECT_TRUE(f.dochang);
}

TEST_F(Keys, ALineLongerThanTheTableStopsCollectingWithABeep) {
    const std::u16string full(app::Module1::kKeyline, u'a');
    formType(full);
    EXPECT_EQ(t.clipboard.beeps, 0);
    formType(u"bc");
    EXPECT_EQ(t.clipboard.beeps, 2);
    EXPECT_EQ(f.ib, app::Module1::kKeyline);
    formType(u"\r"); // the CR still has its slot
    EXPECT_EQ(t.serial.wire(), full + u"\r");
    EXPECT_EQ(f.keyline.size(), static_cast<std::size_t>(app::Module1::kKeyline + 1));
    // Without an answer the count stays; a further Enter sends nothing that was not typed.
    formType(u"\r");
    EXPECT_EQ(t.serial.wire(), full + u"\r");
}

} // namespace
