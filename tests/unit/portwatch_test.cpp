// A vanished port: no box, shown closed until open again, watched for and reopened with the same settings,
// with every procedure's state kept; typed lines refused with a beep meanwhile; the message for a port that
// does not exist names the ports there are.
#include "app/portbox.h"
#include "app/portwatch.h"
#include "app/status.h"
#include "fakes/fakes.h"
#include "input/keyboard.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using fakes::TestForm;
using ports::TimerId;

bool has(const std::u16string &text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
}

void type(app::Form1 &f, std::u16string_view keys) {
    for (char16_t c : keys) {
        int k = c;
        input::Form_KeyPress(f, k);
    }
}

class PortWatch : public ::testing::Test {
protected:
    void SetUp() override {
        t.load();
        t.f.MSComm1.Settings = u"57600,n,8,1";
        t.f.MSComm1.setPortOpen(false);
        t.f.MSComm1.setPortOpen(true);
    }
    void tick() {
        ASSERT_TRUE(t.timers.on[ports::timerIndex(TimerId::PortWatch)]);
        t.clock.t += t.timers.interval[ports::timerIndex(TimerId::PortWatch)] / 1000.0;
        app::PortWatch_Timer(t.f);
    }
    bool watching() const { return t.timers.on[ports::timerIndex(TimerId::PortWatch)]; }
    int interval() const { return t.timers.interval[ports::timerIndex(TimerId::PortWatch)]; }
    TestForm t;
};

TEST_F(PortWatch, VanishedPortIsShownClosedWatchedAndReopenedWithTheSameSettingsKeepingTheProcedures) {
    auto &f = t.f;
    // An upgrade between its stages, MAC mode, timed input, a half-typed line and the history.
    f.ctrlb = f.holdbios = f.biosos = f.rongchuobs = true;
    f.ctrlc = true;
    f.macna = 4;
    t.timers.setEnabled(TimerId::Timer3, true);
    t.timers.setEnabled(TimerId::Timer7, true);
    f.alo = 17;
    type(f, u"sh");
    f.cmdhist[1] = u"show version\r";
    f.cmdcount = 1;

    t.serial.vanish();
    app::portLost(f); // a box here would fail the test
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(has(f.Label1.Caption, u"串口 1 已断开"));
    EXPECT_EQ(app::shownCaption(f), f.Me.Caption + u"  【串口 1 已断开，等待重新接入】");
    EXPECT_EQ(app::portBoxColor(f), app::kClosedPortColor);
    EXPECT_TRUE(watching());
    EXPECT_EQ(interval(), 250);

    tick(); // still gone
    tick();
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_EQ(interval(), 250);

    t.serial.ports.push_back(1); // back
    const int opened = t.serial.openCount;
    tick(); // seen: reopened 300 ms later, not now
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_EQ(interval(), 300);
    tick();
    ASSERT_TRUE(t.serial.isOpen());
    EXPECT_EQ(t.serial.openCount, opened + 1);
    EXPECT_EQ(t.serial.openedPort, 1);
    EXPECT_EQ(t.serial.settings.baud, 57600);
    EXPECT_FALSE(watching());
    EXPECT_TRUE(f.Text1.Locked);
    EXPECT_EQ(app::shownCaption(f), f.Me.Caption);
    EXPECT_EQ(app::portBoxColor(f), f.Text1.BackColor);
    EXPECT_TRUE(has(f.Label1.Caption, u"串口 1 已重新接入，已按原设置 57600,n,8,1 重新打开"));

    EXPECT_TRUE(f.ctrlb && f.holdbios && f.biosos && f.rongchuobs && f.ctrlc);
    EXPECT_EQ(f.macna, 4);
    EXPECT_EQ(f.alo, 17);
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer3));
    EXPECT_TRUE(t.timers.enabled(TimerId::Timer7));
    EXPECT_EQ(f.ib, 2);
    EXPECT_EQ(f.keyline[0] + f.keyline[1], u"sh");
    EXPECT_EQ(f.cmdhist[1], u"show version\r");
    EXPECT_TRUE(t.dialogs.shown.empty());
}

TEST_F(PortWatch, PortThatShowsUpOnlyBrieflyIsNotOpened) {
    t.serial.vanish();
    app::portLost(t.f);
    t.serial.ports.push_back(1);
    tick();
    t.serial.vanish(); // gone again before it settled
    t.serial.ports.erase(std::remove(t.serial.ports.begin(), t.serial.ports.end(), 1), t.serial.ports.end());
    tick();
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(watching());
    EXPECT_EQ(interval(), 250);
}

TEST_F(PortWatch, PortBackButRefusingToOpenIsWatchedFurther) {
    t.serial.vanish();
    app::portLost(t.f);
    t.serial.ports.push_back(1);
    t.serial.busy = {1};
    tick();
    tick();
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(watching());
    t.serial.busy.clear();
    tick();
    tick();
    EXPECT_TRUE(t.serial.isOpen());
}

// Every reopening in machine control is said, in the status label and the status line: the procedure's next
// stage goes to whatever is on the line now. In manual control the reopening alone is said.
struct ReopenCase {
    const char *name;
    bool ctrlb, ctrlc;
    std::u16string adapter; // the adapter's serial number as the system reports it (empty: none)
    std::u16string said;    // empty: nothing beyond the reopening
};

void PrintTo(const ReopenCase &c, std::ostream *os) {
    *os << c.name;
}

class PortWatchReopen : public PortWatch, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(PortWatchReopen, ReopeningInMachineControlIsSaid) {
    const auto &c = GetParam();
    if (!c.adapter.empty()) {
        t.serial.serials[1] = c.adapter;
        t.f.MSComm1.setPortOpen(false);
        t.f.MSComm1.setPortOpen(true);
    }
    t.f.ctrlb = c.ctrlb;
    t.f.ctrlc = c.ctrlc;
    t.serial.vanish();
    app::portLost(t.f);
    t.serial.ports.push_back(1);
    tick();
    tick();
    ASSERT_TRUE(t.serial.isOpen());
    EXPECT_TRUE(has(t.f.Label1.Caption, u"串口 1 已重新接入，已按原设置 57600,n,8,1 重新打开。"));
    if (c.said.empty()) {
        EXPECT_FALSE(has(t.f.Label1.Caption, u"机器控制"));
        EXPECT_TRUE(t.f.statusNotice.text.empty());
        return;
    }
    EXPECT_TRUE(has(t.f.Label1.Caption, c.said)) << fakes::u8(t.f.Label1.Caption);
    EXPECT_TRUE(has(t.f.Label1.Caption, u"如果现在接的不是原来的交换机，请按 F12 中止。"));
    EXPECT_TRUE(has(app::statusLine(t.f).procedures, c.said)) << fakes::u8(app::statusLine(t.f).procedures);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PortWatchReopen,
    ::testing::Values(
        ReopenCase{"ManualControl", false, false, u"", u""},
        ReopenCase{
            "UpgradeNoSerialNumber", true, false, u"",
            u"串口 1 已重新接入并已重新打开，机器控制（自动升级）继续进行。系统没有报告这个串口的序列号，"
            u"无法确认接回的是原来的设备"},
        ReopenCase{"MacModeNoSerialNumber", true, true, u"", u"机器控制（MAC模式）继续进行。系统没有报告"},
        ReopenCase{"UpgradeSameAdapter", true, false, u"A50285BI",
                   u"机器控制（自动升级）继续进行。是原来的USB转串口（序列号 A50285BI）"}),
    [](const auto &p) { return std::string(p.param.name); });

// Another adapter under the same port is not taken over: the port stays closed and says so; the adapter that
// was open is reopened when it comes back, and the operator can take the other one in the port box.
TEST_F(PortWatch, AnotherAdapterUnderTheSamePortIsNotOpenedByItself) {
    t.serial.serials[1] = u"A50285BI";
    t.f.MSComm1.setPortOpen(false);
    t.f.MSComm1.setPortOpen(true);
    t.f.ctrlb = true;
    t.serial.vanish();
    app::portLost(t.f);
    t.serial.serials[1] = u"FT99XQ";
    t.serial.ports.push_back(1);
    const int opened = t.serial.openCount;
    for (int i = 0; i < 6; ++i)
        tick();
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_EQ(t.serial.openCount, opened);
    EXPECT_TRUE(watching());
    const std::u16string said =
        u"串口 1 上接入的不是原来的USB转串口（原来的序列号 A50285BI，现在是 FT99XQ），"
        u"没有自动打开。如果要使用它，请点击右侧的串口号文本框，输入 1 并按回车打开串口。";
    EXPECT_EQ(t.f.Label1.Caption, said);
    EXPECT_TRUE(has(app::statusLine(t.f).procedures, said));

    // One without a serial number is another one as well.
    t.serial.serials.erase(1);
    tick();
    tick();
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(has(t.f.Label1.Caption, u"（原来的序列号 A50285BI，现在没有序列号）"));

    // The adapter that was open comes back: reopened, and said to be the same one.
    t.serial.serials[1] = u"A50285BI";
    tick();
    tick();
    ASSERT_TRUE(t.serial.isOpen());
    EXPECT_TRUE(has(t.f.Label1.Caption, u"是原来的USB转串口（序列号 A50285BI）"));
}

TEST_F(PortWatch, TheOperatorTakesAnotherAdapterInThePortBox) {
    t.serial.serials[1] = u"A50285BI";
    t.f.MSComm1.setPortOpen(false);
    t.f.MSComm1.setPortOpen(true);
    t.serial.vanish();
    app::portLost(t.f);
    t.serial.serials[1] = u"FT99XQ";
    t.serial.ports.push_back(1);
    tick();
    tick();
    ASSERT_FALSE(t.serial.isOpen());
    app::Text1_MouseDown(t.f);
    t.f.Text1.Text = u"1";
    t.dialogs.answers = {ports::Answer::Yes};
    int enter = 13;
    app::Text1_KeyPress(t.f, enter);
    ASSERT_TRUE(t.serial.isOpen());
    EXPECT_FALSE(watching());
    EXPECT_EQ(t.f.MSComm1.adapter(), u"FT99XQ");
    // It is the adapter watched for from now on.
    t.serial.vanish();
    app::portLost(t.f);
    t.serial.ports.push_back(1);
    tick();
    tick();
    EXPECT_TRUE(t.serial.isOpen());
}

// The port box keeps its lock when the port vanishes: keys that reach it do not end the watch. Only a port
// number confirmed with Enter in the box does (after a click unlocked it).
struct PortBoxKeys {
    const char *name;
    bool click;         // the operator clicked the box first
    std::u16string box; // what the box holds
    std::u16string keys;
    bool watchEnds;
};

void PrintTo(const PortBoxKeys &c, std::ostream *os) {
    *os << c.name;
}

class PortWatchBox : public PortWatch, public ::testing::WithParamInterface<PortBoxKeys> {};

TEST_P(PortWatchBox, EndsOnlyForAPortNumberConfirmedWithEnter) {
    const auto &c = GetParam();
    t.f.Text1.Locked = true; // as a confirmation in the box leaves it
    t.serial.vanish();
    app::portLost(t.f);
    if (c.click)
        app::Text1_MouseDown(t.f);
    t.f.Text1.Text = c.box;
    // Port 2 does not exist: its confirmation asks for the line settings, then says so.
    t.dialogs.answers = {ports::Answer::Yes, ports::Answer::Ok};
    for (char16_t ch : c.keys) {
        int key = ch;
        app::Text1_KeyPress(t.f, key);
    }
    EXPECT_EQ(watching(), !c.watchEnds);
    EXPECT_EQ(t.f.portWatch.watching, !c.watchEnds);
    t.serial.ports.push_back(1);
    if (!c.watchEnds) {
        tick();
        tick();
        EXPECT_TRUE(t.serial.isOpen());
    } else {
        app::PortWatch_Timer(t.f); // a tick that was due anyway opens nothing
        EXPECT_FALSE(t.serial.isOpen());
        EXPECT_EQ(app::shownCaption(t.f), t.f.Me.Caption + u"  【串口未打开】");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PortWatchBox,
    ::testing::Values(PortBoxKeys{"EnterInTheLockedBox", false, u"1", u"\r", false},
                      PortBoxKeys{"DigitsInTheLockedBox", false, u"1", u"2x", false},
                      PortBoxKeys{"DigitWithoutEnterAfterAClick", true, u"12", u"2", false},
                      PortBoxKeys{"EnterOnTextThatIsNoNumber", true, u"x", u"\r", false},
                      PortBoxKeys{"PortNumberConfirmedWithEnter", true, u"2", u"\r", true}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(PortWatch, KeysTypedWhileClosedAreRefusedWithABeepAndOnlyTheLineTypedBeforeIsSentOnceOpen) {
    auto &f = t.f;
    type(f, u"sh");
    t.serial.vanish();
    app::portLost(f);
    const std::u16string lostNotice = f.Label1.Caption;
    type(f, u"ow\r");
    EXPECT_EQ(t.clipboard.beeps, 3);
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(f.Label1.Caption, lostNotice); // the loss already said that lines are not sent
    int ctrlB = 66;
    input::Form_KeyDown(f, ctrlB, 2);
    int code2 = 2;
    input::Form_KeyPress(f, code2);
    EXPECT_EQ(t.clipboard.beeps, 4);
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(f.cmdcount, 0); // not in the history either

    t.serial.ports.push_back(1);
    tick();
    tick();
    ASSERT_TRUE(t.serial.isOpen());
    type(f, u"\r");
    EXPECT_EQ(t.serial.wire(), u"sh\r");
}

// The port closed without a loss (the box being edited, or no port at start-up): shown closed, and typed
// lines refused with a beep each and one word in the status label for the whole closed period.
TEST(ClosedPort, IsShownAndTypedLinesAreRefusedSayingSoOnce) {
    TestForm t;
    t.load();
    app::Text1_MouseDown(t.f);
    int key = '5';
    app::Text1_KeyPress(t.f, key);
    ASSERT_FALSE(t.serial.isOpen());
    EXPECT_EQ(app::shownCaption(t.f), t.f.Me.Caption + u"  【串口未打开】");
    EXPECT_EQ(app::portBoxColor(t.f), app::kClosedPortColor);
    type(t.f, u"a\r");
    EXPECT_EQ(t.clipboard.beeps, 2);
    EXPECT_TRUE(has(t.f.Label1.Caption, u"串口没有打开，输入的命令没有发送"));
    t.f.Label1.Caption = u"正在升级BIOS 文件------";
    type(t.f, u"\r");
    EXPECT_EQ(t.clipboard.beeps, 3);
    EXPECT_EQ(t.f.Label1.Caption, u"正在升级BIOS 文件------"); // said once per closed period
    EXPECT_TRUE(t.serial.writes.empty());
}

TEST(MissingPort, MessageListsThePortsThereAreAndHowToMakeOnePortN) {
    TestForm t;
    t.load();
    t.serial.listed = {
        {3, u"COM3", u"/dev/pts/7", true, {}, {}, {}},
        {8, u"COM8", u"/dev/ttyACM9", false, {}, {}, {}},
        {0, {}, u"/dev/ttyUSB0", true, u"FTDI", u"FT232R USB UART", u"A50285BI"},
    };
    t.dialogs.answers = {ports::Answer::Yes, ports::Answer::Ok};
    app::Text1_MouseDown(t.f);
    t.f.Text1.Text = u"2";
    int enter = 13;
    app::Text1_KeyPress(t.f, enter);
    ASSERT_EQ(t.dialogs.shown.size(), 2u);
    const std::u16string &msg = t.dialogs.shown[1].text;
    EXPECT_TRUE(has(msg, u"\r\n这台电脑现有的串口：\r\n  串口 3：COM3 → /dev/pts/7\r\n"
                         u"  串口 8：COM8 → /dev/ttyACM9（设备已不在）\r\n"
                         u"  /dev/ttyUSB0（没有串口号），FTDI FT232R USB UART，序列号 A50285BI\r\n"))
        << fakes::u8(msg);
    EXPECT_TRUE(has(msg, u"要把一个设备设为串口 2，在程序文件夹中建立链接 COM2，例如：ln -s /dev/ttyUSB0 " +
                             t.folder.displayRoot() + u"/COM2"))
        << fakes::u8(msg);

    t.serial.listed.clear();
    t.dialogs.answers = {ports::Answer::Yes, ports::Answer::Ok};
    enter = 13;
    app::Text1_KeyPress(t.f, enter);
    EXPECT_TRUE(has(t.dialogs.shown.back().text, u"这台电脑上没有找到任何串口。"));
}

// The advice for a missing port 2: `ln -sfn` where the link COM2 is there and leads nowhere (`ln -s` fails on
// it), `ln -s` where there is none; /dev/ttyS1 named only where the system lists it as port 2.
struct AdviceCase {
    const char *label;
    std::vector<ports::PortInfo> listed;
    std::u16string where;   // what port 2 is
    std::u16string command; // how to make a device port 2
};

void PrintTo(const AdviceCase &c, std::ostream *os) {
    *os << c.label;
}

class MissingPortAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(MissingPortAdvice, TellsHowToMakeADevicePort2) {
    const auto &c = GetParam();
    TestForm t;
    t.load();
    t.serial.listed = c.listed;
    t.dialogs.answers = {ports::Answer::Yes, ports::Answer::Ok};
    app::Text1_MouseDown(t.f);
    t.f.Text1.Text = u"2";
    int enter = 13;
    app::Text1_KeyPress(t.f, enter);
    ASSERT_EQ(t.dialogs.shown.size(), 2u);
    const std::u16string &msg = t.dialogs.shown[1].text;
    const std::u16string root = t.folder.displayRoot();
    EXPECT_TRUE(has(msg, u"\r\n在 Linux 上，串口 2 是程序文件夹 " + root + u" 中的链接 COM2 所指的设备" +
                             c.where + u"。\r\n"))
        << fakes::u8(msg);
    if (c.where.empty()) {
        EXPECT_FALSE(has(msg, u"/dev/ttyS1")) << fakes::u8(msg);
    }
    EXPECT_TRUE(has(msg, c.command + u" " + root + u"/COM2")) << fakes::u8(msg);
    const bool dangling = has(c.command, u"ln -sfn");
    EXPECT_EQ(has(msg, u"ln -s /"), !dangling) << fakes::u8(msg);
}

const ports::PortInfo kUsb{0, {}, u"/dev/ttyUSB3", true, u"FTDI", u"FT232R USB UART", u"A50285BI"};
const ports::PortInfo kDanglingCom2{2, u"COM2", u"/dev/ttyUSB7", false, {}, {}, {}};
const ports::PortInfo kSystemTtyS1{2, {}, u"/dev/ttyS1", true, {}, {}, {}};
const ports::PortInfo kLinkCom3{3, u"COM3", u"/dev/pts/4", true, {}, {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Listings, MissingPortAdvice,
    ::testing::Values(
        AdviceCase{
            "OnlyLinksAreNoLinkCom2", {kLinkCom3, kUsb}, u"", u"建立链接 COM2，例如：ln -s /dev/ttyUSB3"},
        AdviceCase{
            "DanglingLinkCom2",
            {kDanglingCom2, kLinkCom3, kUsb},
            u"",
            u"链接 COM2 已经存在，但它所指的 /dev/ttyUSB7 已不在。要把一个设备设为串口 2，改写这个链接，"
            u"例如：ln -sfn /dev/ttyUSB3"},
        AdviceCase{"DanglingLinkCom2AndNoOtherDevice",
                   {kDanglingCom2},
                   u"",
                   u"改写这个链接，例如：ln -sfn /dev/ttyUSB0"},
        AdviceCase{"SystemLists_dev_ttyS1AsPort2",
                   {kSystemTtyS1, kUsb},
                   u"；没有这个链接时是 /dev/ttyS1",
                   u"例如：ln -s /dev/ttyS1"},
        AdviceCase{"NoPortsAtAll", {}, u"", u"例如：ln -s /dev/ttyUSB0"}),
    [](const auto &p) { return std::string(p.param.label); });

} // namespace
