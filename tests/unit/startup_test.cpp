/*
 * Checks that app::Form_Load on a fake form sets the window's start values, places the panes from
 * the outer size, reads the counter from macna.txt, empties the page log and opens port 1. Each
 * test builds its own TestForm and writes the files it needs into the fake folder before loading.
 * Dialog answers are queued before loading so each start-up message can take its answer. The
 * failure tests expect exactly one dialog: a missing port, a port that will not open, or a page
 * log that cannot be written. The last two tests cover delay and seedFolder.
 */
#include "app/startup.h"
#include "fakes/fakes.h"

#include <gtest/gtest.h>

namespace {

using fakes::TestForm;

// The files are written before Form_Load so it reads them: " 7 \r\n" gives macna 7, and the two
// old lines in 110.txt are expected to be gone afterwards.
TEST(StartUp, SetsTheWindowsStartValues) {
    TestForm t;
    t.dir.write("macna.txt", " 7 \r\n");
    t.dir.write("110.txt", "old page\r\nanother\r\n");
    app::Form_Load(t.f);
    const app::Form1 &f = t.f;

    // Every number is compared as a double so one table holds them all, which is why cmdcount is
    // converted. The streamed name tells which row failed.
    struct Expect {
        const char *name;
        double got, want;
    } numbers[] = {{"din", f.din, 0},
                   {"fin", f.fin, 0},
                   {"goodgirl", f.goodgirl, 0},
                   {"alo", f.alo, 0},
                   {"macna", f.macna, 7},
                   {"yien", f.yien, 350},
                   {"tn", f.tn, 1},
                   {"hold", f.hold, 1},
                   {"ddm", f.ddm, 0},
                   {"ib", f.ib, 0},
                   {"cmdcount", double(f.cmdcount), 0}};
    for (const auto &e : numbers)
        EXPECT_EQ(e.got, e.want) << e.name;

    // Flags get the same table treatment, covering the form's own properties (KeyPreview,
    // Text1.Locked) as well as its variables.
    struct Flag {
        const char *name;
        bool got, want;
    } flags[] = {{"outs", f.outs, true},
                 {"tabcr", f.tabcr, false},
                 {"dochang", f.dochang, true},
                 {"tnt", f.tnt, false},
                 {"configrestart", f.configrestart, false},
                 {"configbo", f.configbo, false},
                 {"holdbios", f.holdbios, false},
                 {"biosos", f.biosos, false},
                 {"holdos", f.holdos, false},
                 {"ctrlb", f.ctrlb, false},
                 {"bub", f.bub, true},
                 {"KeyPreview", f.Me.KeyPreview, true},
                 {"Text1.Locked", f.Text1.Locked, true}};
    for (const auto &e : flags)
        EXPECT_EQ(e.got, e.want) << e.name;

    EXPECT_EQ(f.ufo, u"\r");
    EXPECT_EQ(f.Label2.Caption, u"");
    EXPECT_EQ(f.Me.Caption, u"Skarvel  @ 串口通信 V2021  ");
    EXPECT_EQ(f.Me.BackColor, app::rgb(192, 208, 192));
    EXPECT_EQ(f.Text1.BackColor, app::rgb(192, 208, 192));
    EXPECT_FALSE(t.rtb1.visible());
    EXPECT_FALSE(t.rtb2.visible());
    EXPECT_FALSE(t.rtb3.visible());
    EXPECT_FALSE(t.rtb1.wordWrap());
    EXPECT_EQ(t.rtb1.backColor(), app::rgb(168, 221, 155));
    for (const auto &o : f.Option1)
        EXPECT_FALSE(o.Value);
    EXPECT_FALSE(f.Option2.Value);
    for (int id = 0; id < ports::kTimerCount; ++id)
        EXPECT_FALSE(t.timers.on[id]);
    // The page log is emptied to one empty line at every start.
    EXPECT_EQ(t.dir.read("110.txt"), "\r\n");
    // Port 1 opens with the initial line settings.
    EXPECT_TRUE(t.serial.isOpen());
    EXPECT_EQ(t.serial.openedPort, 1);
    EXPECT_EQ(t.serial.settings.baud, 9600);
    EXPECT_TRUE(t.dialogs.shown.empty());
}

// Width and Height are set before t.load(), since placing the panes depends on them. With 15000 by
// 9000 the panes are expected at 750, 650 with size 12750 by 7200, and the right-hand column at
// 15000 - 979.2 = 14020.8.
TEST(StartUp, PlacesThePanesAndTheRightHandColumnByTheOuterSize) {
    TestForm t;
    t.f.Me.Width = 15000;
    t.f.Me.Height = 9000;
    t.load();
    EXPECT_EQ(t.rtb1.geometry(), (ports::Rect{750, 650, 12750, 7200}));
    EXPECT_EQ(t.rtb3.geometry(), (ports::Rect{750, 650, 12750, 7200}));
    EXPECT_DOUBLE_EQ(t.f.Text1.Left, 15000 - 1.6 * 612);
    EXPECT_DOUBLE_EQ(t.f.Option1[0].Left, 15000 - 1.6 * 612);
    EXPECT_DOUBLE_EQ(t.f.Option2.Left, 15000 - 1.6 * 612);
    EXPECT_DOUBLE_EQ(t.f.Option1[3].Left, t.f.Option1[2].Left);
}

// present says whether macna.txt is written at all; notice says whether Label1 is expected to hold
// a message after loading.
struct CounterCase {
    const char *label;
    bool present;
    std::string content;
    double macna;
    bool notice;
};

class MacCounterAtStartUp : public ::testing::TestWithParam<CounterCase> {};

// A counter file that cannot be read no longer stops start-up half way: the counter starts at 0, the operator
// is told in the status label, and every other step runs (port open, caption, form console).
TEST_P(MacCounterAtStartUp, ReadsTheFirstNumberOrStartsAtZeroAndTells) {
    const auto &c = GetParam();
    TestForm t;
    if (c.present)
        t.dir.write("macna.txt", c.content);
    app::Form_Load(t.f);
    EXPECT_EQ(t.f.macna, c.macna);
    // A caption is expected exactly when notice is set: "3,abc" gives 3 and stays silent, while
    // "abc" gives 0 and tells the operator.
    EXPECT_EQ(t.f.Label1.Caption.empty(), !c.notice);
    EXPECT_TRUE(t.serial.isOpen());
    EXPECT_EQ(t.f.Me.Caption, u"Skarvel  @ 串口通信 V2021  ");
    EXPECT_EQ(t.f.hold, 1);
    EXPECT_FALSE(t.rtb1.visible());
}

// The label becomes the test's name, with spaces turned into underscores because gtest parameter
// names take only letters, digits and underscores ("print form" becomes "print_form").
INSTANTIATE_TEST_SUITE_P(Cases, MacCounterAtStartUp,
                         ::testing::Values(CounterCase{"print form", true, " 12 \r\n", 12, false},
                                           CounterCase{"with comma", true, "3,abc\r\n", 3, false},
                                           CounterCase{"missing", false, "", 0, true},
                                           CounterCase{"empty", true, "", 0, true},
                                           CounterCase{"garbage", true, "abc\r\n", 0, true}),
                         [](const auto &p) {
                             std::string s = p.param.label;
                             for (auto &ch : s)
                                 if (ch == ' ')
                                     ch = '_';
                             return s;
                         });

// With no ports listed, port 1 does not exist. The one queued Ok answers the single message, and
// the caption stays the short one, not the versioned one.
TEST(StartUp, NoSerialPortOneShowsTheMessageOnceAndKeepsTheDesignCaption) {
    TestForm t;
    t.serial.ports.clear();
    t.dialogs.answers.push_back(ports::Answer::Ok);
    t.load();
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    const std::u16string &msg = t.dialogs.shown[0].text;
    EXPECT_EQ(msg.rfind(u"这台电脑上还没有串口，请先链接usb转串口设备，再运行软件，然后到设备管理器中\r\n"
                        u"查看正确的串口号码，并到默认为 1 的文本框更改后，按下回车即可设置波特率！\r\n",
                        0),
              0u);
    EXPECT_NE(msg.find(u"中的链接 COM1 所指的设备。"), std::u16string::npos) << fakes::u8(msg);
    EXPECT_EQ(t.f.Me.Caption, u"Skarvel 串口通信");
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(t.f.Text1.Locked);
}

// busy marks port 1 as present, and the failure record makes opening it fail for lack of
// permission. The message must name the device and the reason, then give the usermod command for
// the group.
TEST(StartUp, PortOneThatExistsAndDoesNotOpenEndsStartUpSayingWhy) {
    TestForm t;
    t.serial.busy = {1};
    ports::OpenFailure why;
    why.kind = ports::OpenFailure::Kind::PermissionDenied;
    why.device = u"/dev/ttyUSB0";
    why.group = u"dialout";
    why.mode = 0660;
    why.groupMayUse = true;
    t.serial.failures[1] = why;
    t.dialogs.answers.push_back(ports::Answer::Ok);
    t.load();
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    const std::u16string &msg = t.dialogs.shown[0].text;
    EXPECT_EQ(msg.rfind(u"串口 1（/dev/ttyUSB0）存在，但打不开：当前用户没有使用它的权限。", 0), 0u)
        << fakes::u8(msg);
    EXPECT_NE(msg.find(u"sudo usermod -aG dialout $USER"), std::u16string::npos);
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_EQ(t.f.Me.Caption, u"Skarvel 串口通信");
}

// A folder named 110.txt makes the page log impossible to write. Start-up still opens the port,
// and a second report shows no second dialog.
TEST(StartUp, UnwritablePageLogIsReportedOnceAndStartUpGoesOn) {
    TestForm t;
    std::filesystem::create_directory(t.dir.path() / "110.txt"); // a folder where the log should be
    t.dialogs.answers.push_back(ports::Answer::Ok);
    t.load();
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_NE(t.dialogs.shown[0].text.find(u"110.txt"), std::u16string::npos);
    EXPECT_TRUE(t.serial.isOpen());
    app::reportPageLogFailure(t.f); // told once only
    EXPECT_EQ(t.dialogs.shown.size(), 1u);
}

// Each unit is 20 ms on the fake clock: 1 gives 0.02 s and 50 adds 1.0 s more, so 1.02 s in all.
// Zero and negative counts record no wait, so only 2 waits remain.
TEST(Delay, WaitsNsTimesTwentyMillisecondsAndNothingForZeroOrLess) {
    TestForm t;
    const double start = t.clock.now();
    app::delay(t.f, 1);
    EXPECT_NEAR(t.clock.now() - start, 0.02, 1e-9);
    app::delay(t.f, 50);
    EXPECT_NEAR(t.clock.now() - start, 1.02, 1e-9);
    app::delay(t.f, 0);
    app::delay(t.f, -3);
    EXPECT_EQ(t.clock.waits.size(), 2u);
}

// BIOS.txt is copied because the folder lacks it, while the folder's own macna.txt (" 42 ") is
// kept over the sample's " 0 ".
TEST(TestSupport, SeedFolderCopiesSamplesOnlyWhereAbsent) {
    fakes::TempFolder samples, folder;
    samples.write("BIOS.txt", "sample");
    samples.write("macna.txt", " 0 \r\n");
    folder.write("macna.txt", " 42 \r\n");
    fakes::seedFolder(samples.path(), folder.path());
    EXPECT_EQ(folder.read("BIOS.txt"), "sample");
    EXPECT_EQ(folder.read("macna.txt"), " 42 \r\n");
}

} // namespace
