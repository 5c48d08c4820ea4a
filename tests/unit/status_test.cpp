// The status line: for each procedure's stages, what it says; and the abort, which returns to manual control
// at once, sends nothing and never counts an unconfirmed MAC row.
#include "app/status.h"
#include "fakes/fakes.h"
#include "legacy/text.h"
#include "receive/macrecord.h"
#include "receive/oncomm.h"
#include "receive/units.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using fakes::TestForm;
using ports::TimerId;

// One row of the stage table. name becomes the test name, set puts a loaded form into a stage, and
// shows is a piece of text the procedures part must contain.
struct StageCase {
    const char *name;
    std::function<void(TestForm &)> set;
    std::u16string shows;
};

class StatusStages : public ::testing::TestWithParam<StageCase> {};

// Checks the idle form first, so every row also proves the text comes from its own setup and not
// from the loaded form.
TEST_P(StatusStages, SaysWhichProcedureAndWhatItWaitsFor) {
    TestForm t;
    t.load();
    EXPECT_TRUE(app::statusLine(t.f).procedures.empty()); // nothing active: nothing said
    GetParam().set(t);
    const app::StatusLine s = app::statusLine(t.f);
    // A substring match lets each row check only the part its stage adds. On failure the whole
    // line is printed as UTF-8.
    EXPECT_NE(s.procedures.find(GetParam().shows), std::u16string::npos) << fakes::u8(s.procedures);
    // Every stage in the table counts as one that can be aborted.
    EXPECT_TRUE(s.abortable);
}

// ctrlb alone selects the upgrade procedure. mac() below also sets ctrlc to select MAC writing.
void upgrade(TestForm &t) {
    t.f.ctrlb = true;
}
void mac(TestForm &t) {
    t.f.ctrlb = t.f.ctrlc = true;
    // Worked numbers: lmc 5 rows with macna 2 is shown as row 3 of 5. MacListUsedUp sets macna to
    // 5, which shows row 6 of 5 with no next address.
    t.f.lmc = 5;
    t.f.macna = 2;
    // The table expects this cell to be shown as the next address when macna is 2.
    t.f.macfield(2, 2) = u"00-1a-2b-3c-4d-02";
}

// MAC mode on the line's pool (one pool for the table; each case sets what it says).
fakes::FakeMacPool &linePool() {
    // One pool object for all rows, since the form keeps only a pointer to it.
    static fakes::FakeMacPool pool;
    return pool;
}
// An empty trouble text means the pool reports no problem.
void pooled(TestForm &t, std::u16string trouble = {}) {
    t.f.ctrlb = t.f.ctrlc = true;
    t.f.units.bench = u"line1-bench03";
    // Set on every call, so one row's server notice does not carry over into the next row.
    linePool().troubleText = std::move(trouble);
    t.f.macPool.pool = &linePool();
}
// Used in two rows. While a switch waits, the notice comes before the stage text; between
// switches, it comes before the wait for the next boot banner.
const std::u16string kServerDown =
    u"MAC池服务器 /run/pool:5432/skarvel 现在无法使用：连接被拒绝。正在自动重新连接，连上之前不写MAC地址。";

INSTANTIATE_TEST_SUITE_P(
    Procedures, StatusStages,
    ::testing::Values(
        StageCase{"UpgradeWaitingForBoot", upgrade,
                  u"机器控制 · 自动升级：等待启动提示 BIOS BOOTING[Ctrl+B Enter BIOS]..."},
        StageCase{"UpgradeAfterCtrlB", [](TestForm &w) { upgrade(w), w.f.rongchuobs = true; },
                  u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 BIOS.txt"},
        StageCase{"UpgradeSendingBios",
                  [](TestForm &w) {
                      upgrade(w), w.f.sending = {u"BIOS.txt", 12, 40};
                  },
                  u"正在发送 BIOS.txt 第 12 行，共 40 行"},
        StageCase{"UpgradeWaitingForBiosSuccess",
                  [](TestForm &w) {
                      // alo counts watchdog ticks, and the upgrade tests show the watchdog firing
                      // on tick 121. So alo 21 leaves 121 − 21 = 100.
                      upgrade(w), w.f.holdbios = true, w.f.alo = 21;
                      // Timer3 is the upgrade watchdog; the row turns it on so the remaining-time
                      // part is shown.
                      w.timers.setEnabled(TimerId::Timer3, true);
                  },
                  u"已发送 BIOS.txt，等待 BIOS 升级成功提示  |  看门狗还剩 100 秒"},
        StageCase{"UpgradeWaitingForReboot",
                  [](TestForm &w) { upgrade(w), w.f.holdbios = w.f.biosos = true; },
                  u"BIOS 升级完毕，等待交换机重启的启动提示"},
        StageCase{"UpgradeSecondCtrlB",
                  [](TestForm &w) { upgrade(w), w.f.holdbios = w.f.biosos = w.f.rongchuoos = true; },
                  u"以发送 OS.txt"},
        StageCase{"UpgradeWaitingForOsSuccess",
                  [](TestForm &w) { upgrade(w), w.f.holdbios = w.f.biosos = w.f.holdos = true; },
                  u"已发送 OS.txt，等待 OS 升级成功提示"},
        StageCase{"UpgradeWaitingForLogin", [](TestForm &w) { upgrade(w), w.f.configbo = true; },
                  u"等待登录提示 Username: ，然后发送 test.txt"},
        StageCase{"UpgradeWaitingForOk", [](TestForm &w) { upgrade(w), w.f.configrestart = true; },
                  u"已发送 test.txt，等待交换机回复 [OK]"},
        StageCase{"MacWaitingForSwitch", mac,
                  u"MAC 写入：第 3 行，共 5 行，下一个地址 00-1a-2b-3c-4d-02；等待下一台交换机的启动提示"},
        StageCase{"MacAfterCtrlB", [](TestForm &w) { mac(w), w.f.rongchuoos = true; },
                  u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 MAC 命令"},
        StageCase{"MacCommandSent",
                  [](TestForm &w) {
                      mac(w), w.f.macbios = true;
                      // Timer2 is the MAC confirmation watchdog; the row turns it on so the line
                      // says it is running.
                      w.timers.setEnabled(TimerId::Timer2, true);
                  },
                  u"已发送 MAC 命令，等待交换机确认（OK 或新地址）  |  确认看门狗运行中（3 秒）"},
        StageCase{"MacListUsedUp", [](TestForm &w) { mac(w), w.f.macna = 5; },
                  u"第 6 行，共 5 行，没有下一个地址"},
        StageCase{"MacPoolWaitingForSwitch", [](TestForm &w) { pooled(w); },
                  u"机器控制 · MAC 写入（MAC池，工位 line1-bench03）：等待下一台交换机的启动提示"},
        StageCase{"MacPoolAfterCtrlB", [](TestForm &w) { pooled(w), w.f.rongchuoos = true; },
                  u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 后向MAC池申请MAC地址"},
        StageCase{"MacPoolWaitingForTheServer", [](TestForm &w) { pooled(w), w.f.macPool.asked = true; },
                  u"MAC 写入（MAC池，工位 line1-bench03）：交换机已在 BIOS 提示，等待MAC池服务器分配MAC地址，"
                  u"分配之前不发送MAC命令"},
        StageCase{"MacPoolUnreachable", [](TestForm &w) { pooled(w, kServerDown), w.f.macPool.asked = true; },
                  u"MAC 写入（MAC池，工位 line1-bench03）：" + kServerDown +
                      u"交换机已在 BIOS 提示，等待MAC池服务器分配MAC地址"},
        StageCase{"MacPoolUnreachableBetweenSwitches", [](TestForm &w) { pooled(w, kServerDown); },
                  kServerDown + u"等待下一台交换机的启动提示"},
        StageCase{"MacPoolCommandSent",
                  [](TestForm &w) {
                      pooled(w), w.f.macbios = true;
                      w.f.macPool.row = ports::PoolRow{41, u"sn41", u"00-1a-2b-3c-4d-41"};
                  },
                  u"MAC池第 41 行，地址 00-1a-2b-3c-4d-41；已发送 MAC 命令，等待交换机确认（OK 或新地址）"},
        StageCase{"BsArmed", [](TestForm &w) { w.f.bs = true; }, u"已装入 BIOS.txt（bs），点击窗口发送"},
        StageCase{"SdaSending",
                  [](TestForm &w) {
                      w.f.sd = true, w.f.tline = 2, w.f.scn = 5;
                      w.timers.setEnabled(TimerId::Timer1, true);
                  },
                  u"正在逐行发送脚本：第 2 行，共 4 行"},
        StageCase{"TimedInput",
                  [](TestForm &w) {
                      // Counters go up 2 per tick. (360 − 300) / 2 + 1 = 31 ticks until sending,
                      // and (1000 − 900) / 2 + 1 = 51 ticks until the snapshot.
                      w.f.din = 300, w.f.fin = 900;
                      w.timers.setEnabled(TimerId::Timer7, true);
                  },
                  u"定时输入：31 秒后发送 dingshi.txt，51 秒后保存 history.txt"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(StatusLine, ShowsThePortItsSettingsAndHold) {
    TestForm t;
    t.load();
    t.f.hold = 0.5;
    // An open port shows its number, settings, hold value and the key that sends BREAK.
    EXPECT_EQ(app::statusLine(t.f).port, u"串口 1 已打开 9600,n,8,1  hold 0.5  Pause/Break 键：BREAK");
    t.f.MSComm1.setPortOpen(false);
    // A closed port drops the settings and the key hint but still shows hold.
    EXPECT_EQ(app::statusLine(t.f).port, u"串口未打开  hold 0.5");
    // With no procedure active, there is nothing to abort.
    EXPECT_FALSE(app::statusLine(t.f).abortable);
}

// F12 while a MAC command awaits its confirmation: nothing is counted now, nothing is sent, the message says
// so; the row stays bound to the switch it was sent to, and a confirmation that comes afterwards still
// counts.
TEST(Abort, UnconfirmedMacRowIsReportedNotCountedAndItsLaterConfirmationCounts) {
    TestForm t;
    t.load();
    mac(t);
    t.f.timers.setEnabled(TimerId::Timer2, true);
    t.timers.setEnabled(TimerId::Timer7, true);
    // The caption marks machine control; the abort must change it back to the manual mark.
    t.f.Option2.Caption = u"机";
    receive::unitBegin(t.f, ports::UnitProcedure::Mac); // the switch at hand
    // Binds row 2 and its address to the switch whose record was just opened. The time passed here
    // is not what the later log line shows.
    ASSERT_TRUE(receive::bindRow(t.f, {2, u"sn2", u"00-1a-2b-3c-4d-02"}, {u"SW7", u"2026-12-12 21:30:00"}));
    // macbios set means the MAC command has been sent and awaits the switch's confirmation.
    t.f.macbios = true;
    // Kept so the test can show the abort leaves the counter file's bytes unchanged.
    const auto counter = t.dir.read("macna.txt");
    app::abortProcedures(t.f);
    EXPECT_FALSE(t.f.ctrlb);
    EXPECT_FALSE(t.f.ctrlc);
    EXPECT_EQ(t.f.macna, 2);
    EXPECT_EQ(t.dir.read("macna.txt"), counter);
    EXPECT_FALSE(t.dir.exists("macnamac.txt"));
    EXPECT_EQ(t.f.Option2.Caption, u"人");
    // Both the confirmation watchdog and the timed input's Timer7 are stopped.
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer2));
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer7));
    EXPECT_TRUE(t.serial.writes.empty());
    // The message names the row as macna + 1 = 3 and lists the timed input, because Timer7 was
    // running.
    EXPECT_EQ(t.f.Label1.Caption,
              u"已中止：MAC 写入（第 3 "
              u"行：命令已发送（00-1a-2b-3c-4d-02）但未确认，没有计数；交换机之后确认时仍会计入）；"
              u"定时输入与监控。已转为人工控制，没有发送任何内容。");
    // The status line keeps the message (the status label lies under the MAC list) beside the command that
    // still awaits its confirmation, until something starts.
    EXPECT_FALSE(app::statusLine(t.f).abortable);
    const auto shown = app::statusLineShown(t.f).procedures;
    EXPECT_NE(shown.find(t.f.Label1.Caption), std::u16string::npos) << fakes::u8(shown);
    EXPECT_NE(shown.find(u"等待交换机确认，确认到达时仍计入"), std::u16string::npos) << fakes::u8(shown);

    // The switch answers now, in manual control: the row is counted and logged, and its record says done.
    t.serial.input.push_back(u"m 00-1a-2b-3c-4d-02\r\nOK\r\n[Boot]: ");
    // The same receive event the upgrade fixture raises.
    t.f.MSComm1.CommEvent = 2;
    receive::MSComm1_OnComm(t.f);
    EXPECT_FALSE(t.f.macbios);
    // Counted now, after the abort: macna goes from 2 to 3.
    EXPECT_EQ(t.f.macna, 3);
    // The logged time is the fake clock's 21:30:16, when the confirmation arrived, not the
    // 21:30:00 passed to bindRow.
    EXPECT_EQ(t.dir.read("macnamac.txt"), "sn2\t00-1a-2b-3c-4d-02\tSW7\t2026-12-12 21:30:16\r\n");
    EXPECT_EQ(app::statusLine(t.f).procedures.find(u"等待交换机确认"), std::u16string::npos);
    // The confirmation also closes the unit record opened before the abort.
    EXPECT_FALSE(t.f.units.open);
    const auto day = t.dir.read("units-2026-12-12.txt");
    // The day file records the row number given to bindRow, 2, with the result done.
    EXPECT_NE(day.find("\tmac\tdone\t2\t00-1a-2b-3c-4d-02\tSW7\t"), std::string::npos) << day;
}

TEST(Abort, UpgradeAndArmedScriptsStopAtOnceAndNothingActiveIsANoOp) {
    TestForm t;
    t.load();
    // Aborting with nothing active must leave the status label empty.
    app::abortProcedures(t.f);
    EXPECT_TRUE(t.f.Label1.Caption.empty()); // nothing was active: nothing said
    upgrade(t);
    t.f.holdbios = true;
    t.timers.setEnabled(TimerId::Timer3, true);
    t.f.sd = true;
    t.timers.setEnabled(TimerId::Timer1, true);
    // Timer5 is turned on as well, to check that the abort stops it too.
    t.timers.setEnabled(TimerId::Timer5, true);
    app::abortProcedures(t.f);
    EXPECT_FALSE(t.f.ctrlb);
    EXPECT_FALSE(t.f.sd);
    for (auto id : {TimerId::Timer1, TimerId::Timer3, TimerId::Timer5})
        EXPECT_FALSE(t.timers.enabled(id));
    // The upgrade part quotes its current stage. The armed script is listed without a line number.
    EXPECT_EQ(t.f.Label1.Caption, u"已中止：自动升级（已发送 BIOS.txt，等待 BIOS "
                                  u"升级成功提示）；逐行发送的脚本。已转为人工控制，没有发送任何内容。");
    EXPECT_TRUE(t.serial.writes.empty());
}

} // namespace

namespace {

// What a bench on the line's pool tells the line's view: the procedure, its stage and row, the watchdog, the
// port, the whole line, and the switch at hand.
TEST(BenchReport, TellsTheProcedureItsStageRowWatchdogAndTheSwitchAtHand) {
    TestForm t;
    t.load();
    // The form is idle, so every field of the report should be empty or show that nothing is
    // running.
    app::BenchReport idle = app::benchReport(t.f);
    EXPECT_TRUE(idle.procedure.empty());
    // -1 stands for no watchdog running.
    EXPECT_EQ(idle.watchdog, -1);
    EXPECT_TRUE(idle.switchStarted.empty());
    // The port state matches the status line's port text.
    EXPECT_EQ(idle.portState, app::statusLine(t.f).port);

    upgrade(t);
    t.f.holdbios = true;
    t.f.alo = 21;
    t.timers.setEnabled(TimerId::Timer3, true);
    // Opening a unit record and giving it a serial number fills the report's switch fields.
    receive::unitBegin(t.f, ports::UnitProcedure::Upgrade);
    receive::unitSwitchSerial(t.f, u"SN-42");
    app::BenchReport r = app::benchReport(t.f);
    EXPECT_EQ(r.procedure, u"upgrade");
    EXPECT_EQ(r.stage, u"已发送 BIOS.txt，等待 BIOS 升级成功提示");
    // The same 121 − 21 = 100 as in the stage table.
    EXPECT_EQ(r.watchdog, 100);
    // The report's text is the status line's procedures part, word for word.
    EXPECT_EQ(r.text, app::statusLine(t.f).procedures);
    EXPECT_EQ(r.switchSerial, u"SN-42");
    EXPECT_EQ(r.switchStarted, t.f.units.record.started);
    EXPECT_FALSE(r.switchStarted.empty());
    receive::unitWatchdog(t.f); // reported for the switch at hand: 0, whatever the timer says
    EXPECT_EQ(app::benchReport(t.f).watchdog, 0);

    TestForm m;
    m.load();
    mac(m);
    const app::BenchReport list = app::benchReport(m.f);
    EXPECT_EQ(list.procedure, u"mac");
    EXPECT_EQ(list.stage, u"等待下一台交换机的启动提示");
    // The row is formatted with legacy::plainNumber, the same way the status line shows it, so the
    // two agree.
    EXPECT_NE(list.text.find(u"第 " + legacy::plainNumber(static_cast<double>(list.row)) + u" 行"),
              std::u16string::npos)
        << fakes::u8(list.text);
    // The same form moves from the MAC list to the pool. The row now comes from the pool's row, 7.
    pooled(m);
    m.f.macPool.row = ports::PoolRow{7, u"SN7", u"00-1a-00-00-00-07"};
    m.f.macbios = true;
    const app::BenchReport pooledReport = app::benchReport(m.f);
    EXPECT_EQ(pooledReport.row, 7);
    EXPECT_EQ(pooledReport.stage, u"已发送 MAC 命令，等待交换机确认（OK 或新地址）");
    // m's pointer to the shared static pool is cleared before m is destroyed.
    m.f.macPool.pool = nullptr;
}

} // namespace
