/*
 * Tests the operator controls that send scripts over the serial port. Option1_Click arms a script:
 * index 0 reads BIOS.txt into bstring and sets bs, 1 reads OS.txt and sets os, 2 reads a chosen
 * file and sets sd, and 3 starts timed input. Form_Click then sends what is armed, or asks the
 * factory-reset question when nothing is. Timer1_Timer sends the erase script or a chosen script
 * one line per tick, and Timer5_Timer adds a closing CRLF. Option2_MouseUp switches between manual
 * and machine control, and entering machine control clears the procedures. The fakes record each
 * serial write with its time on a fake clock, together with dialogs and timer states.
 */
#include "fakes/fakes.h"
#include "tools/modes.h"
#include "tools/timed.h"

#include <gtest/gtest.h>

using fakes::TestForm;
using ports::Answer;
using ports::TimerId;

namespace {

// The reset question, compared whole.
const std::u16string kResetQuestion = u"是否要清空配置，如果选择“是”，则恢复默认出厂设置。";

// Fixture that writes the three scripts, each with CRLF lines and a closing empty line, before
// loading the form.
struct Modes : TestForm {
    Modes() {
        dir.write("BIOS.txt", "b1\r\nb2\r\n\r\n");
        dir.write("OS.txt", "o1\r\no2\r\n\r\n");
        dir.write("erase.txt", "erase startup\r\nreload\r\n\r\n");
        load();
    }
    // Calls the Timer1 handler at most n times and stops once Timer1 turns itself off. It advances
    // the clock 50 ms per tick, so writes from different ticks carry different times.
    void tickTimer1(int n) {
        for (int i = 0; i < n && timers.enabled(TimerId::Timer1); ++i) {
            tools::Timer1_Timer(f);
            clock.t += 0.05;
        }
    }
};

TEST(FactoryReset, NothingArmedAsksTheQuestionInBothControlModes) {
    Modes t;
    // In machine control the question is still asked, so by the second pass two dialogs have been
    // shown.
    for (bool machine : {false, true}) {
        t.f.ctrlb = machine;
        t.dialogs.answers.push_back(Answer::Cancel);
        t.f.outs = false;
        t.f.bub = false;
        tools::Form_Click(t.f);
        ASSERT_EQ(t.dialogs.shown.size(), machine ? 2u : 1u);
        EXPECT_EQ(t.dialogs.shown.back().text, kResetQuestion);
        EXPECT_EQ(t.dialogs.shown.back().buttons, ports::Buttons::OkCancel);
        EXPECT_EQ(t.dialogs.shown.back().defaultButton, ports::Default::Safe); // Enter does not erase
        EXPECT_EQ(t.dialogs.shown.back().title, u"Skarvel@串口通信");
        EXPECT_TRUE(t.f.outs);
        EXPECT_TRUE(t.f.bub);
        EXPECT_FALSE(t.f.sd);
        // Cancel leaves sd clear and starts neither timer.
        EXPECT_FALSE(t.timers.enabled(TimerId::Timer1));
        EXPECT_FALSE(t.timers.enabled(TimerId::Timer5));
    }
    EXPECT_TRUE(t.serial.writes.empty());
}

TEST(FactoryReset, OkSendsEraseOneLinePerTickAndCrLfOnce) {
    Modes t;
    t.dialogs.answers.push_back(Answer::Ok);
    tools::Form_Click(t.f);
    EXPECT_TRUE(t.f.sd);
    EXPECT_EQ(t.f.tline, 1);
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer1));
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer5));

    // A click while it sends neither asks again nor restarts the script.
    t.tickTimer1(1);
    tools::Form_Click(t.f);
    // tline moved on to 2 after one tick; the click did not set it back to 1.
    EXPECT_EQ(t.f.tline, 2);
    EXPECT_EQ(t.dialogs.shown.size(), 1u);

    // Ten ticks are more than enough; the loop stops as soon as Timer1 turns itself off.
    t.tickTimer1(10);
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer1));
    EXPECT_FALSE(t.f.sd);
    // One character per write, no pauses, no line end of its own.
    EXPECT_EQ(t.serial.wire(), u"erase startup\nreload\n");
    // The write count equals the character count, one write per character.
    EXPECT_EQ(t.serial.writes.size(), std::u16string(u"erase startup\nreload\n").size());
    // Index 12 is the last of the 13 characters of "erase startup", written at the same time as
    // the first.
    EXPECT_EQ(t.serial.writes.front().time, t.serial.writes[12].time); // "erase startup" in one tick
    EXPECT_EQ(t.serial.resets, 0);

    // Timer5 writes CRLF once and then turns itself off.
    tools::Timer5_Timer(t.f);
    EXPECT_EQ(t.serial.writes.back().text, u"\r\n");
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer5));
}

TEST(FactoryReset, UnreadableEraseScriptIsNamedAndNothingStarts) {
    Modes t;
    // An empty erase script counts as unreadable, and a second box names its path under the folder
    // root.
    t.dir.write("erase.txt", "");
    t.f.bstring = u"kept\r\n";
    t.dialogs.answers = {Answer::Ok, Answer::Ok};
    tools::Form_Click(t.f);
    ASSERT_EQ(t.dialogs.shown.size(), 2u);
    EXPECT_NE(t.dialogs.shown[1].text.find(t.folder.displayRoot() + u"/erase.txt"), std::u16string::npos);
    EXPECT_FALSE(t.f.sd);
    // bstring keeps its earlier text when the read fails.
    EXPECT_EQ(t.f.bstring, u"kept\r\n");
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer1));
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer5));
}

TEST(ModeButtons, BsThenOsSendsTheOsScriptTwiceWithBothPacings) {
    Modes t;
    tools::Option1_Click(t.f, 0);
    tools::Option1_Click(t.f, 1);
    EXPECT_TRUE(t.f.bs);
    EXPECT_TRUE(t.f.os);
    // bstring holds the OS script, the last one read.
    EXPECT_EQ(t.f.bstring, u"o1\r\no2\r\n\r\n");
    const double t0 = t.clock.now();
    tools::Form_Click(t.f);
    EXPECT_FALSE(t.f.bs);
    EXPECT_FALSE(t.f.os);
    // The OS script is sent twice, first with bs pacing and then with os pacing, and both flags
    // are cleared afterwards.
    EXPECT_EQ(t.events.count, 2); // events run once before each sending
    // Each CR ends a write, and its LF starts the next write.
    const std::vector<std::u16string> os{u"o1", u"\no2", u"\n"};
    std::vector<std::u16string> want = os;
    want.insert(want.end(), os.begin(), os.end());
    EXPECT_EQ(t.serial.writeTexts(), want);
    // "bs": write, reset, wait; "os": write, wait, reset. Lines 20 ms apart either way.
    const std::vector<double> resetAt{0, 0.02, 0.04, 0.08, 0.10, 0.12};
    // Writes come every 20 ms. The first three resets coincide with their writes, and the last
    // three follow 20 ms later; for example the fourth write is at 0.06 and its reset at 0.08.
    ASSERT_EQ(t.serial.resetTimes.size(), resetAt.size());
    for (std::size_t i = 0; i < resetAt.size(); ++i) {
        EXPECT_NEAR(t.serial.writes[i].time - t0, 0.02 * static_cast<double>(i), 1e-9) << "write " << i;
        EXPECT_NEAR(t.serial.resetTimes[i] - t0, resetAt[i], 1e-9) << "reset " << i;
    }
}

// A bs armed in manual control outlasts the switch to machine control, and is sent by the first
// surface click after the switch back.
TEST(ModeButtons, BsArmedInManualControlWaitsOutMachineControl) {
    Modes t;
    tools::Option1_Click(t.f, 0);
    tools::Option2_MouseUp(t.f); // machine control
    EXPECT_TRUE(t.f.bs);
    tools::Option1_Click(t.f, 1); // arms nothing here
    EXPECT_FALSE(t.f.os);
    tools::Form_Click(t.f); // neither sends nor asks
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_TRUE(t.dialogs.shown.empty());
    tools::Option2_MouseUp(t.f); // manual control
    tools::Form_Click(t.f);
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"b1", u"\nb2", u"\n"}));
    EXPECT_FALSE(t.f.bs);
}

// BIOS.txt without CR: the click sends nothing and disarms bs. A chosen file without CR: Timer1
// stops after one tick with no write.
TEST(ModeButtons, ScriptWithoutCrSendsNothing) {
    Modes t;
    t.dir.write("BIOS.txt", "b1\nb2\n");
    tools::Option1_Click(t.f, 0);
    tools::Form_Click(t.f);
    EXPECT_FALSE(t.f.bs);

    t.dir.write("lf.txt", "x\ny\n");
    t.dialogs.files.push_back(fakes::u16((t.dir.path() / "lf.txt").string()));
    tools::Option1_Click(t.f, 2);
    tools::Form_Click(t.f);
    t.tickTimer1(1);
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer1));
    EXPECT_FALSE(t.f.sd);
    EXPECT_TRUE(t.serial.writes.empty());
}

TEST(ModeButtons, UnreadableBsScriptArmsNothingAndNamesTheFile) {
    Modes t;
    std::filesystem::remove(t.dir.path() / "BIOS.txt");
    t.f.bstring = u"kept\r\n";
    t.dialogs.answers.push_back(Answer::Ok);
    // A missing BIOS.txt leaves bs clear and the earlier bstring in place, and the box names the
    // path.
    tools::Option1_Click(t.f, 0);
    EXPECT_FALSE(t.f.bs);
    EXPECT_EQ(t.f.bstring, u"kept\r\n");
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_NE(t.dialogs.shown[0].text.find(t.folder.displayRoot() + u"/BIOS.txt"), std::u16string::npos);
}

TEST(ModeButtons, SdaReadsTheChosenFileAndKeepsItsNameForALaterCancel) {
    Modes t;
    t.f.ctrlb = true; // "sda" works in machine control too
    // Cancelled with no file chosen yet: nothing is armed.
    t.dialogs.files.push_back(u"");
    tools::Option1_Click(t.f, 2);
    // The filter of the first file dialog is checked.
    EXPECT_EQ(t.dialogs.filters.at(0), u"文本文件*.txt|*.txt");
    EXPECT_FALSE(t.f.sd);

    t.dir.write("mine.txt", "a\r\nb\r\n");
    const auto mine = fakes::u16((t.dir.path() / "mine.txt").string());
    t.dialogs.files.push_back(mine);
    tools::Option1_Click(t.f, 2);
    EXPECT_TRUE(t.f.sd);
    EXPECT_EQ(t.f.bstring, u"a\r\nb\r\n");

    // Cancelled later: the dialog still names the earlier file, which is read again.
    t.f.sd = false;
    t.f.bstring.clear();
    t.dir.write("mine.txt", "c\r\n");
    t.dialogs.files.push_back(u"");
    tools::Option1_Click(t.f, 2);
    EXPECT_TRUE(t.f.sd);
    EXPECT_EQ(t.f.bstring, u"c\r\n");

    // A chosen file that cannot be read is named and arms nothing.
    t.f.sd = false;
    t.dialogs.files.push_back(mine + u".gone");
    t.dialogs.answers.push_back(Answer::Ok);
    tools::Option1_Click(t.f, 2);
    EXPECT_FALSE(t.f.sd);
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_NE(t.dialogs.shown[0].text.find(mine + u".gone"), std::u16string::npos);
}

TEST(ModeButtons, ReplacingTheScriptWhileTimer1SendsChangesTheRemainingLines) {
    Modes t;
    t.dir.write("three.txt", "s1\r\ns2\r\ns3\r\n");
    t.dialogs.files.push_back(fakes::u16((t.dir.path() / "three.txt").string()));
    tools::Option1_Click(t.f, 2);
    tools::Form_Click(t.f);
    t.tickTimer1(1);
    tools::Option1_Click(t.f, 1); // /OS.txt: o1, \no2, \n
    t.tickTimer1(10);
    EXPECT_EQ(t.serial.wire(), u"s1\no2\n");
    EXPECT_TRUE(t.f.os); // still armed for a surface click
}

// Index 3 turns KeyPreview off, shows rtb1, starts Timer7, clears the background picture, and
// names both files under the folder root.
TEST(ModeButtons, TimedInputButtonOpensThePaneAndTellsWhereTheFilesAre) {
    Modes t;
    t.f.Me.KeyPreview = true;
    t.surface.picture = t.dir.path() / "background.jpg";
    t.dialogs.answers.push_back(Answer::Ok);
    tools::Option1_Click(t.f, 3);
    EXPECT_FALSE(t.f.Me.KeyPreview);
    EXPECT_TRUE(t.rtb1.visible());
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer7));
    EXPECT_TRUE(t.surface.picture.empty());
    const auto root = t.folder.displayRoot();
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.dialogs.shown[0].text, u"定时(间隔200秒），自动输入已经打开，监控开始。输入的内容来自" +
                                           root + u"/dingshi.txt,串口显示的内容保存在" + root +
                                           u"/history.txt 中。”");
    EXPECT_EQ(t.dialogs.shown[0].title, ports::kDefaultTitle);
}

TEST(ControlSwitch, EnteringMachineControlResetsEveryProcedure) {
    Modes t;
    auto &f = t.f;
    // Every procedure flag, counter, label, pane, selection and timer is set first, so that the
    // switch visibly clears each of them.
    f.holdos = f.holdbios = f.biosos = f.configbo = f.configrestart = f.rongchuobs = f.macbios = true;
    f.rongchuoos = true;
    f.goodgirl = 57;
    f.alo = 33;
    f.Label1.Caption = u"status";
    f.Label2.Caption = u"page";
    t.rtb1.setText(u"old text");
    for (auto &o : f.Option1)
        o.Value = true;
    f.bs = f.sd = true;
    f.bstring = u"armed";
    t.dir.write("110.txt", "page one\r\n");
    t.timers.setEnabled(TimerId::Timer2, true);
    t.timers.setEnabled(TimerId::Timer3, true);
    t.timers.setEnabled(TimerId::Timer7, true);
    t.dialogs.answers.push_back(Answer::Ok);
    t.surface.print(0, 0, u"x");
    const double t0 = t.clock.now();

    tools::Option2_MouseUp(f);
    EXPECT_TRUE(f.ctrlb);
    EXPECT_EQ(f.Option2.Caption, u"机");
    EXPECT_FALSE(f.holdos || f.holdbios || f.biosos || f.configbo || f.configrestart || f.rongchuobs ||
                 f.rongchuoos || f.macbios);
    EXPECT_EQ(f.goodgirl, 0);
    EXPECT_EQ(f.alo, 0);
    EXPECT_TRUE(f.Label1.Caption.empty());
    EXPECT_TRUE(f.Label2.Caption.empty());
    EXPECT_TRUE(t.rtb1.text().empty());
    EXPECT_TRUE(t.surface.drawn.empty());
    for (const auto &o : f.Option1)
        EXPECT_FALSE(o.Value);
    EXPECT_FALSE(f.Option2.Value);
    EXPECT_TRUE(f.Me.focusOption2);
    // 110.txt is rewritten to a single CRLF.
    EXPECT_EQ(t.dir.read("110.txt"), "\r\n");
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer2));
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer3));
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer7));
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.dialogs.shown[0].text, u"清空显示，已经关闭 定时输入与监控。");
    // Exactly one serial reset, between the two hold delays.
    EXPECT_EQ(t.serial.resets, 1);
    EXPECT_TRUE(f.bs && f.sd); // the armed scripts stay
    EXPECT_EQ(f.bstring, u"armed");
    EXPECT_NEAR(t.clock.now() - t0, 2 * 0.1 * 0.02, 1e-9); // delay(hold / 10) on both sides

    // Leaving only clears the displays.
    f.holdbios = true;
    f.Label2.Caption = u"page";
    t.rtb1.setText(u"text");
    t.timers.setEnabled(TimerId::Timer3, true);
    tools::Option2_MouseUp(f);
    EXPECT_FALSE(f.ctrlb);
    EXPECT_EQ(f.Option2.Caption, u"人");
    EXPECT_TRUE(f.holdbios);
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer3));
    EXPECT_TRUE(f.Label2.Caption.empty());
    EXPECT_TRUE(t.rtb1.text().empty());
    // Leaving control mode shows no second message.
    EXPECT_EQ(t.dialogs.shown.size(), 1u);
}

TEST(ControlSwitch, SurfaceClickUnselectsTheButtonsAndTurnsKeyPreviewOnOnlyWithThePaneHidden) {
    Modes t;
    // With sd pending, the click sends instead of asking, so no answer has to be queued.
    t.f.sd = true; // pending: no question
    t.timers.setEnabled(TimerId::Timer1, true);
    for (bool paneShown : {true, false}) {
        t.rtb1.setVisible(paneShown);
        t.f.Me.KeyPreview = false;
        t.f.Option1[2].Value = t.f.Option2.Value = true;
        t.f.bub = false;
        tools::Form_Click(t.f);
        // KeyPreview turns on only when rtb1 is hidden, while the deselection and focus happen in
        // both passes.
        EXPECT_EQ(t.f.Me.KeyPreview, !paneShown);
        EXPECT_FALSE(t.f.Option1[2].Value || t.f.Option2.Value);
        EXPECT_TRUE(t.f.Me.focusOption2);
        EXPECT_TRUE(t.f.bub);
    }
}

} // namespace
