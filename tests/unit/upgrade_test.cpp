/*
 * Tests the automatic upgrade run in machine control. Each receive event reads the pane and moves
 * a set of flags on form Form1 through stages. The stages are: a boot banner answered with Ctrl+B;
 * the BIOS prompt answered with BIOS.txt; BIOS success; a second banner and Ctrl+B; OS.txt; OS
 * success answered with Ctrl+E and a question; the login prompt answered with test.txt; and [OK]
 * ending in manual control. The parameterized table checks one event from one stage: the next
 * stage, the writes, the boxes shown and whether the pane was cleared. Single tests cover a full
 * run, a restart after a finished upgrade, reading scripts again and size limits, the Timer3
 * watchdog, re-entry at a let-events-run point, and missing scripts.
 */
#include "fakes/fakes.h"
#include "receive/oncomm.h"
#include "receive/upgrade.h"
#include "tools/modes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>

using fakes::TestForm;
using ports::Answer;
using ports::TimerId;

namespace {

// Script texts put in the fixture's folder. The matching k*Lines vectors are what the serial fake
// records for them: one write per line, each later write starting with the previous line's LF.
const std::string kBios = "setip 1\r\nupgrade bios\r\n\r\n";
const std::string kOs = "setip 2\r\nupgrade os\r\n\r\n";
const std::string kTest = "user\r\nconf t\r\n\r\n";
const std::vector<std::u16string> kBiosLines{u"setip 1", u"\nupgrade bios", u"\n"};
const std::vector<std::u16string> kOsLines{u"setip 2", u"\nupgrade os", u"\n"};
const std::vector<std::u16string> kTestLines{u"user", u"\nconf t", u"\n"};

const std::u16string kBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]...";
const std::u16string kBoot = u"[Boot]: ";
const std::u16string kBiosDone = u"BIOS upgrade successfully done!";
const std::u16string kTurnOff = u"Please TURN OFF the power and RESTART again.";
const std::u16string kOsDone = u"System upgrade OK,Please reboot device now";
const std::u16string kRestart = u"Ctrl+E to RESTART again.";
const std::u16string kTurnOffBox =
    u"bios升级完毕！\r\n下一步，准备升级os文件，请打开wftp32设置OS文件的ftp下载地址；\r\n"
    u"并将与电脑链接的网线与交换机的网管端口相连！\r\n请人工重启交换机!";
const std::u16string kQuestion = u"\r\n重启交换机后，在恢复人工控制之前，是否导入配置文件？";
const std::u16string kDoneBox = u"os升级完毕并且已经导入测试配置文件！\r\n同时转换为人工控制。";

// The eight stage flags of Form1 in one comparable value. ctrlb defaults to true because the
// fixture starts in machine control.
struct Stage {
    bool rongchuobs = false, holdbios = false, biosos = false, rongchuoos = false, holdos = false,
         configbo = false, configrestart = false, ctrlb = true;
    bool operator==(const Stage &) const = default;
};
// Lets gtest print a Stage that does not match, one flag at a time.
std::ostream &operator<<(std::ostream &o, const Stage &s) {
    return o << "{rongchuobs " << s.rongchuobs << ", holdbios " << s.holdbios << ", biosos " << s.biosos
             << ", rongchuoos " << s.rongchuoos << ", holdos " << s.holdos << ", configbo " << s.configbo
             << ", configrestart " << s.configrestart << ", ctrlb " << s.ctrlb << "}";
}
// Field order must match Stage's declaration, because the braces fill its members in order.
Stage stageOf(const app::Form1 &f) {
    return {f.rongchuobs, f.holdbios, f.biosos, f.rongchuoos, f.holdos, f.configbo, f.configrestart, f.ctrlb};
}
void setStage(app::Form1 &f, const Stage &s) {
    f.rongchuobs = s.rongchuobs, f.holdbios = s.holdbios, f.biosos = s.biosos, f.rongchuoos = s.rongchuoos;
    f.holdos = s.holdos, f.configbo = s.configbo, f.configrestart = s.configrestart, f.ctrlb = s.ctrlb;
}

// A window in machine control with the three scripts in its folder.
struct Upgrade : TestForm {
    // Option2_MouseUp switches to machine control. The writes are cleared afterwards so each test
    // sees only what the procedure sends.
    Upgrade() {
        dir.write("BIOS.txt", kBios);
        dir.write("OS.txt", kOs);
        dir.write("test.txt", kTest);
        load();
        tools::Option2_MouseUp(f);
        serial.writes.clear();
    }
    // One receive event in machine control: the batch arrives on the line.
    void event(const std::u16string &batch) {
        serial.input.push_back(batch);
        f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(f);
    }
};

std::vector<std::u16string> concat(std::vector<std::u16string> a, const std::vector<std::u16string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the table: the stage before, the batch that arrives, the queued answers, and
// everything expected after that single event.
struct Transition {
    const char *name;
    Stage before;
    std::u16string pane;
    std::vector<Answer> answers; // the operator's answers to the boxes that open
    Stage after;
    std::vector<std::u16string> writes;
    std::vector<std::u16string> boxes; // texts of the boxes shown
    bool paneEmptied;
};

// gtest prints only the row's name for this parameter, not the whole struct.
void PrintTo(const Transition &c, std::ostream *os) {
    *os << c.name;
}

class UpgradeStages : public ::testing::TestWithParam<Transition> {};

TEST_P(UpgradeStages, MovesToTheNextStageWithItsReply) {
    const Transition &c = GetParam();
    Upgrade t;
    // The stage is set directly, so each row can start anywhere in the procedure without replaying
    // the steps before it.
    setStage(t.f, c.before);
    for (auto a : c.answers)
        t.dialogs.answers.push_back(a);
    t.event(c.pane);
    EXPECT_EQ(stageOf(t.f), c.after);
    EXPECT_EQ(t.serial.writeTexts(), c.writes);
    std::vector<std::u16string> boxes;
    for (const auto &b : t.dialogs.shown) {
        boxes.push_back(b.text);
        // A question (the configuration after the restart) does not send the script on Enter.
        if (b.buttons != ports::Buttons::Ok) {
            EXPECT_EQ(b.defaultButton, ports::Default::Safe);
        }
    }
    EXPECT_EQ(boxes, c.boxes);
    // paneEmptied records whether the event cleared rtb1, which holds the received text.
    EXPECT_EQ(t.rtb1.text().empty(), c.paneEmptied) << fakes::u8(t.rtb1.text());
    // Every queued answer must be used, which proves each expected box did open.
    EXPECT_TRUE(t.dialogs.answers.empty());
}

// Named stages for the table. kAfterQuestion has the two Ctrl+B flags without configbo: login
// prompts are not acted on from it.
const Stage kIdle{};
const Stage kBannerSeen{.rongchuobs = true};
const Stage kBiosSent{.rongchuobs = true, .holdbios = true};
const Stage kBiosConfirmed{.rongchuobs = true, .holdbios = true, .biosos = true};
const Stage kSecondBreak{.rongchuobs = true, .holdbios = true, .biosos = true, .rongchuoos = true};
const Stage kOsSent{.rongchuobs = true, .holdbios = true, .biosos = true, .rongchuoos = true, .holdos = true};
// Compared with the stage after answering No, this one keeps ctrlb set, so the test shows the
// login prompt is ignored only because configbo is unset.
const Stage kAfterQuestion{.rongchuobs = true, .rongchuoos = true};
const Stage kWaitingLogin{.rongchuobs = true, .rongchuoos = true, .configbo = true};
const Stage kConfigSent{.rongchuobs = true, .rongchuoos = true, .configbo = true, .configrestart = true};

INSTANTIATE_TEST_SUITE_P(
    Table, UpgradeStages,
    ::testing::Values(
        Transition{"FirstBannerSendsCtrlB", kIdle, kBanner, {}, kBannerSeen, {u"\x02"}, {}, false},
        Transition{"SecondBannerSendsNothing", kBannerSeen, kBanner, {}, kBannerSeen, {}, {}, false},
        Transition{"BootPromptSendsBiosScript", kBannerSeen, kBoot, {}, kBiosSent, kBiosLines, {}, true},
        Transition{"BootPromptWithoutBannerStillSendsBios",
                   kIdle,
                   kBoot,
                   {},
                   Stage{.holdbios = true},
                   kBiosLines,
                   {},
                   true},
        Transition{"BiosDoneConfirmsWithoutBox", kBiosSent, kBiosDone, {}, kBiosConfirmed, {}, {}, true},
        Transition{
            "BiosDoneIgnoredBeforeTheScript", kBannerSeen, u"x" + kBiosDone, {}, kBannerSeen, {}, {}, false},
        Transition{"TurnOffShowsTheFourLines",
                   kBiosSent,
                   kTurnOff,
                   {Answer::Ok},
                   kBiosConfirmed,
                   {},
                   {kTurnOffBox},
                   true},
        Transition{"BiosDoneAndPromptTogetherRunOnlyTheConfirmation",
                   kBiosSent,
                   kBiosDone + kBoot,
                   {},
                   kBiosConfirmed,
                   {},
                   {},
                   true},
        Transition{"TurnOffBeforeThePromptInTheSameBatchWins",
                   kBannerSeen,
                   kTurnOff + kBoot,
                   {Answer::Ok},
                   Stage{.rongchuobs = true, .biosos = true},
                   {},
                   {kTurnOffBox},
                   true},
        Transition{
            "SecondBannerSendsCtrlBOnce", kBiosConfirmed, kBanner, {}, kSecondBreak, {u"\x02"}, {}, false},
        Transition{"ThirdBannerSendsNothing", kSecondBreak, kBanner, {}, kSecondBreak, {}, {}, false},
        Transition{"SecondPromptSendsOsScript", kSecondBreak, kBoot, {}, kOsSent, kOsLines, {}, true},
        Transition{"OsDoneAnswerYesSendsCtrlEAndWaitsForLogin",
                   kOsSent,
                   kOsDone,
                   {Answer::Yes},
                   kWaitingLogin,
                   {u"\x05"},
                   {kQuestion},
                   true},
        Transition{"OsDoneAnswerNoSendsCtrlEAndHandsBack",
                   kOsSent,
                   kOsDone,
                   {Answer::No},
                   Stage{.rongchuobs = true, .rongchuoos = true, .ctrlb = false},
                   {u"\x05"},
                   {kQuestion},
                   true},
        Transition{"OsDoneIgnoredBeforeTheOsScript", kSecondBreak, kOsDone, {}, kSecondBreak, {}, {}, false},
        Transition{"RestartTextCompletesFromAnyStage",
                   kBiosSent,
                   kRestart,
                   {Answer::Yes},
                   Stage{.rongchuobs = true, .configbo = true},
                   {u"\x05"},
                   {kQuestion},
                   true},
        Transition{"LoginSendsTheTestConfiguration",
                   kWaitingLogin,
                   u"Username: ",
                   {},
                   kConfigSent,
                   kTestLines,
                   {},
                   false},
        Transition{"LoginIgnoredWithoutTheRequest",
                   kAfterQuestion,
                   u"Username: ",
                   {},
                   kAfterQuestion,
                   {},
                   {},
                   false},
        Transition{"OkEndsInManualControl",
                   kConfigSent,
                   u"[OK]",
                   {Answer::Ok},
                   Stage{.rongchuobs = true, .rongchuoos = true, .ctrlb = false},
                   {u"\r\n"},
                   {kDoneBox},
                   true},
        Transition{
            "OkIgnoredBeforeTheConfiguration", kWaitingLogin, u"[OK]", {}, kWaitingLogin, {}, {}, false}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(UpgradeProcedure, RunsFromPowerOnToManualControlWithPacedScripts) {
    Upgrade t;
    // Answers in the order the boxes open: the turn-off notice, the configuration question (Yes),
    // and the final done box.
    t.dialogs.answers = {Answer::Ok, Answer::Yes, Answer::Ok};
    t.event(u"\r\n" + kBanner);
    // The countdown that follows the banner is sent in its own batch and must not trigger
    // anything.
    t.event(u" 2 1");
    const double biosAt = t.clock.now();
    t.event(u"\r\n[Boot]: ");
    // Timer3, the upgrade watchdog, starts once BIOS.txt has been sent.
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer3));
    EXPECT_EQ(t.f.Label1.Caption, u"正在升级BIOS 文件------");
    EXPECT_EQ(t.f.Label1.FontSize, 20);
    t.event(u"upgrade bios ...\r\n");
    t.event(kTurnOff);
    t.event(kBanner);
    t.event(u"\r\n[Boot]: ");
    EXPECT_EQ(t.f.Label1.Caption, u"正在升级OS 文件------");
    t.event(kOsDone);
    // OS success stops the watchdog and sets its count alo back to 0.
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer3));
    EXPECT_EQ(t.f.alo, 0);
    // After Yes the banner of the restart gets no Ctrl+B, because the stage now waits only for the
    // login prompt.
    t.event(kBanner + u"\r\nbooting...\r\n");
    t.event(u"Username: ");
    t.event(u"[OK]");

    // Expected writes in order: Ctrl+B, BIOS lines, Ctrl+B, OS lines, Ctrl+E, test lines, and the
    // CRLF that answers [OK].
    const auto want = concat(concat(concat(concat({u"\x02"}, kBiosLines), {u"\x02"}), kOsLines),
                             concat({u"\x05"}, concat(kTestLines, {u"\r\n"})));
    EXPECT_EQ(t.serial.writeTexts(), want);
    EXPECT_FALSE(t.f.ctrlb);
    EXPECT_EQ(t.f.Option2.Caption, u"人");
    EXPECT_EQ(t.dialogs.shown.size(), 3u);
    // The BIOS lines follow the batch's 40 ms wait, one every delay(hold) = 20 ms.
    const auto &w = t.serial.writes;
    EXPECT_NEAR(w[1].time - biosAt, 0.040, 1e-9);
    EXPECT_NEAR(w[2].time - w[1].time, 0.020, 1e-9);
    EXPECT_NEAR(w[3].time - w[2].time, 0.020, 1e-9);
}

// The first boot banner was missed (machine control came on at the BIOS prompt), so the BIOS stage never
// noted its Ctrl+B. After the upgrade and the answer Yes, the restart is left to boot to its login prompt: it
// gets neither Ctrl+B nor /BIOS.txt again.
TEST(UpgradeProcedure, ACompletedUpgradeIsNotStartedAgainByTheRestart) {
    Upgrade t;
    t.dialogs.answers = {Answer::Yes, Answer::Ok};
    // The BIOS prompt arrives before any banner, so rongchuobs never gets set.
    t.event(u"\r\n[Boot]: ");
    t.event(kBiosDone);
    t.event(kBanner);
    t.event(u"\r\n[Boot]: ");
    t.event(kOsDone);
    ASSERT_TRUE(t.f.configbo);
    const auto upgrade = concat(concat(kBiosLines, {u"\x02"}), concat(kOsLines, {u"\x05"}));
    ASSERT_EQ(t.serial.writeTexts(), upgrade);

    // The restart's banner and prompt are split across two batches, as a real switch sends them.
    t.event(u"\r\n" + kBanner + u" 3");
    t.event(u" 2 1\r\n[Boot]: ");
    EXPECT_EQ(t.serial.writeTexts(), upgrade);
    t.event(u"Username: ");
    t.event(u"[OK]");
    EXPECT_EQ(t.serial.writeTexts(), concat(upgrade, concat(kTestLines, {u"\r\n"})));
    EXPECT_FALSE(t.f.ctrlb);
}

// The scripts are looked at on every receive event, but read again only when their size or modification time
// changed: a flood in machine control does not read them hundreds of times a second.
TEST(UpgradeProcedure, AScriptIsReadAgainOnlyWhenItsSizeOrTimeChanged) {
    Upgrade t;
    t.event(u"booting\r\n");
    const auto bios = t.dir.path() / "BIOS.txt";
    // Restoring the old modification time after a same-size write leaves both size and time
    // unchanged, so the cached script is sent.
    const auto when = std::filesystem::last_write_time(bios);
    t.dir.write("BIOS.txt", "setip 9\r\nupgrade bios\r\n\r\n"); // the same size
    std::filesystem::last_write_time(bios, when);
    t.event(u"\r\n[Boot]: ");
    EXPECT_EQ(t.serial.writeTexts(), kBiosLines); // the script as it was read

    // Clearing holdbios lets the next prompt send the BIOS script again.
    t.f.holdbios = false;
    // A one-second change in modification time alone is enough to read the script again.
    std::filesystem::last_write_time(bios, when + std::chrono::seconds(1));
    t.serial.writes.clear();
    t.event(u"\r\n[Boot]: ");
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"setip 9", u"\nupgrade bios", u"\n"}));
}

// A script over the size limit is not read: the stage waits, and the status label names the file and its
// size.
TEST(UpgradeProcedure, AnOversizeScriptIsRefusedAndNothingIsSent) {
    Upgrade t;
    // The file is kBios's 25 bytes plus 2 MiB. The label must show that exact size, 2097177.
    t.dir.write("BIOS.txt", kBios + std::string(2 * 1024 * 1024, 'x'));
    t.event(u"\r\n[Boot]: ");
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_FALSE(t.f.holdbios);
    EXPECT_NE(t.f.Label1.Caption.find(t.folder.displayRoot() + u"/BIOS.txt"), std::u16string::npos);
    EXPECT_NE(t.f.Label1.Caption.find(fakes::u16(std::to_string(kBios.size() + 2 * 1024 * 1024))),
              std::u16string::npos)
        << fakes::u8(t.f.Label1.Caption);
}

TEST(UpgradeProcedure, WatchdogReportsOnItsHundredTwentyFirstTickAndLeavesTheStage) {
    Upgrade t;
    t.event(kBoot);
    ASSERT_TRUE(t.timers.enabled(TimerId::Timer3));
    // Worked count: 120 ticks pass with the label unchanged, and the 121st reports the failure.
    for (int i = 0; i < 120; ++i)
        receive::Timer3_Timer(t.f);
    EXPECT_EQ(t.f.Label1.Caption, u"正在升级BIOS 文件------");
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer3));
    receive::Timer3_Timer(t.f);
    EXPECT_EQ(t.f.Label1.Caption, u"自动升级失败，请重新设置，然后再试！");
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer3));
    EXPECT_EQ(t.f.alo, 0);
    // The failure leaves the stage as it was; only the timer stops and its count is reset.
    EXPECT_EQ(stageOf(t.f), Stage{.holdbios = true});
    // The procedure keeps waiting for its prompts.
    t.event(kBiosDone);
    EXPECT_TRUE(t.f.biosos);
}

TEST(UpgradeProcedure, StepAtTheLetEventsRunPointDoesNotSendTheScriptAgain) {
    Upgrade t;
    // A receive event that got in where the step lets events run once would see the stage still unchanged.
    t.events.actions.push_back([&] {
        t.rtb1.insertAtCaret(kBoot);
        receive::upgradeStep(t.f);
    });
    t.event(kBoot);
    // The action ran once, and the BIOS script still went out only once.
    EXPECT_EQ(t.events.count, 1);
    EXPECT_EQ(t.serial.writeTexts(), kBiosLines);
    EXPECT_TRUE(t.f.holdbios);

    // The same check at the OS stage: the re-entered step must not send OS.txt a second time.
    t.f.biosos = true;
    t.f.rongchuoos = true;
    t.events.actions.push_back([&] {
        t.rtb1.insertAtCaret(kBoot);
        receive::upgradeStep(t.f);
    });
    t.event(kBoot);
    EXPECT_EQ(t.serial.writeTexts(), concat(kBiosLines, kOsLines));
}

TEST(UpgradeProcedure, UnreadableScriptIsToldOnceAndNothingIsSentUntilItIsThere) {
    Upgrade t;
    std::filesystem::remove(t.dir.path() / "BIOS.txt");
    // An empty test.txt is reported together with the missing BIOS.txt in one label, joined by
    // "、".
    t.dir.write("test.txt", "");
    t.f.bstring = u"armed before\r\n";
    t.event(u"boot");
    const std::u16string root = t.folder.displayRoot();
    EXPECT_NE(t.f.Label1.Caption.find(root + u"/BIOS.txt、" + root + u"/test.txt"), std::u16string::npos)
        << fakes::u8(t.f.Label1.Caption);
    EXPECT_EQ(t.f.bstring, u"armed before\r\n"); // not replaced by a file that was not read

    t.f.Label1.Caption = u"other status";
    t.event(u"more");
    // The label was replaced on purpose, so the repeated event shows the notice is not written
    // again.
    EXPECT_EQ(t.f.Label1.Caption, u"other status"); // told once, not on every event

    t.event(kBoot); // the stage waits for its script and says which
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_FALSE(t.f.holdbios);
    EXPECT_NE(t.f.Label1.Caption.find(u"/BIOS.txt"), std::u16string::npos);
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer3));

    t.dir.write("BIOS.txt", kBios);
    // The event carries only a line break. The script is sent because the earlier prompt is still
    // in the pane and BIOS.txt is now readable.
    t.event(u"\r\n"); // the prompt is still in the pane
    EXPECT_EQ(t.serial.writeTexts(), kBiosLines);

    // A fresh upgrade tells again.
    tools::Option2_MouseUp(t.f);
    tools::Option2_MouseUp(t.f);
    t.event(u"boot");
    EXPECT_NE(t.f.Label1.Caption.find(u"/test.txt"), std::u16string::npos);
    // Missing scripts are reported only in the label, never in a box.
    EXPECT_TRUE(t.dialogs.shown.empty());
}

TEST(UpgradeProcedure, MissingOsOrTestScriptHoldsItsStage) {
    Upgrade t;
    std::filesystem::remove(t.dir.path() / "OS.txt");
    std::filesystem::remove(t.dir.path() / "test.txt");
    // Each half starts at the stage that needs the missing script and checks that the stage stays
    // where it is.
    setStage(t.f, kSecondBreak);
    t.event(kBoot);
    EXPECT_EQ(stageOf(t.f), kSecondBreak);
    EXPECT_NE(t.f.Label1.Caption.find(u"/OS.txt"), std::u16string::npos);

    // The pane is cleared so the earlier BIOS prompt is not read again when the login stage is
    // tested.
    t.rtb1.setText(u"");
    setStage(t.f, kWaitingLogin);
    t.event(u"Username: ");
    EXPECT_EQ(stageOf(t.f), kWaitingLogin);
    EXPECT_NE(t.f.Label1.Caption.find(u"/test.txt"), std::u16string::npos);
    EXPECT_TRUE(t.serial.writes.empty());
}

} // namespace
