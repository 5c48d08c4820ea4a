// Every paced sender, in its own handler: the abort key pressed during a pause stops the send before its next
// piece, and the abort then says how far it got; a write into a line that broke ends the send at once, closes
// the port (watched for), says at which line it stopped, and the session log holds only what went out.
#include "app/sending.h"
#include "app/status.h"
#include "fakes/fakes.h"
#include "input/keyboard.h"
#include "receive/upgrade.h"
#include "tools/modes.h"
#include "tools/timed.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace {

using fakes::TestForm;
using ports::Answer;
using ports::TimerId;

struct SendCase {
    const char *name;
    std::function<void(TestForm &)> run; // the handler that sends, from its start
    std::u16string shown;                // how the messages call what it sends
    bool characters;                     // counted in characters, not in lines
    int count;
    std::vector<std::u16string> pieces; // the writes of a whole send
    // The send is not taken for done when cut (a stage flag not set, a closing write not made).
    std::function<bool(TestForm &)> takenForSent;
};

void PrintTo(const SendCase &c, std::ostream *os) {
    *os << c.name;
}

void key(app::Form1 &f, int code, int shift) {
    input::Form_KeyDown(f, code, shift);
}
void type(app::Form1 &f, std::u16string_view text) {
    for (char16_t c : text) {
        int a = c;
        input::Form_KeyPress(f, a);
    }
}

const std::string kScript = "l1\r\nl2\r\nl3\r\nl4\r\n";
const std::vector<std::u16string> kLines{u"l1", u"\nl2", u"\nl3", u"\nl4"};

const SendCase kCases[] = {
    {"UpgradeBiosScript",
     [](TestForm &t) {
         tools::Option2_MouseUp(t.f);
         t.serial.writes.clear();
         receive::upgradePrepare(t.f);
         t.rtb1.setText(u"[Skarvel-BIOS: Boot]: ");
         receive::upgradeStep(t.f);
     },
     u"BIOS.txt", false, 4, kLines, [](TestForm &t) { return t.f.holdbios; }},
    {"BsScriptOnAClick",
     [](TestForm &t) {
         tools::Option1_Click(t.f, 0);
         tools::Form_Click(t.f);
     },
     u"bs 的脚本", false, 4, kLines, [](TestForm &t) { return t.serial.writes.size() == 4; }},
    {"TimedInput",
     [](TestForm &t) {
         t.timers.setEnabled(TimerId::Timer7, true);
         t.f.din = 360;
         tools::Timer7_Timer(t.f);
     },
     u"dingshi.txt", false, 4, kLines, [](TestForm &t) { return t.serial.writes.size() == 4; }},
    {"Paste",
     [](TestForm &t) {
         t.clipboard.content = u"a\r\nb\r\nc";
         key(t.f, 86, 2);
     },
     u"粘贴的文本",
     false,
     3,
     {u"a", u"\nb", u"\nc", u"\r"},
     [](TestForm &t) { return t.serial.wire().ends_with(u"\r"); }},
    {"TypedLine",
     [](TestForm &t) { type(t.f, u"abcd\r"); },
     u"输入的命令",
     true,
     5,
     {u"a", u"b", u"c", u"d", u"\r"},
     [](TestForm &t) { return t.serial.writes.size() == 5; }},
};

class PacedSender : public ::testing::TestWithParam<SendCase> {
protected:
    void SetUp() override {
        t.dir.write("BIOS.txt", kScript);
        t.dir.write("dingshi.txt", kScript);
        t.load();
        t.serial.writes.clear();
        t.sessionLog.records.clear();
    }
    std::u16string sentSoFar(int pieces) const {
        std::u16string s;
        for (int i = 0; i < pieces; ++i)
            s += GetParam().pieces[static_cast<std::size_t>(i)];
        return s;
    }
    std::u16string cutText(int sent) const {
        const auto &c = GetParam();
        const std::u16string unit = c.characters ? u"个字符" : u"行";
        return u"已发送 " + c.shown + u" 第 " + std::u16string(1, static_cast<char16_t>(u'0' + sent)) + u" " +
               unit + u"，共 " + std::u16string(1, static_cast<char16_t>(u'0' + c.count)) + u" " + unit +
               u"，其余没有发送";
    }
    TestForm t;
};

TEST_P(PacedSender, TheAbortKeyInAPauseStopsItBeforeTheNextPieceAndTheAbortSaysHowFarItGot) {
    const auto &c = GetParam();
    // The key comes in the pause after the second piece.
    t.events.whilePacing = [&] {
        if (t.serial.writes.size() == 2)
            t.f.stopSending.abort = true;
    };
    c.run(t);
    EXPECT_EQ(t.serial.wire(), sentSoFar(2));
    EXPECT_FALSE(c.takenForSent(t));
    // The window runs the abort once the handler has returned.
    ASSERT_TRUE(std::exchange(t.f.stopSending.abort, false));
    app::abortProcedures(t.f);
    EXPECT_NE(t.f.Label1.Caption.find(cutText(2) + u"。"), std::u16string::npos)
        << fakes::u8(t.f.Label1.Caption);
    EXPECT_EQ(app::statusLineShown(t.f).procedures, t.f.Label1.Caption);
    EXPECT_FALSE(t.f.ctrlb);
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer7));
    EXPECT_EQ(t.serial.wire(), sentSoFar(2));
}

TEST_P(PacedSender, AWriteIntoALineThatBrokeEndsItAndClosesThePortAtOnce) {
    const auto &c = GetParam();
    t.serial.brokenAfterWrites = 2;
    c.run(t);
    EXPECT_EQ(t.serial.failedWrites, 1); // nothing more was tried
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(t.f.portWatch.watching);
    EXPECT_FALSE(c.takenForSent(t));
    EXPECT_EQ(t.sessionLog.stream(ports::Direction::Sent), sentSoFar(2));
    const std::u16string said = u"串口断开，" + cutText(2);
    EXPECT_NE(t.f.Label1.Caption.find(said + u"。"), std::u16string::npos) << fakes::u8(t.f.Label1.Caption);
    EXPECT_EQ(app::statusLineShown(t.f).procedures.rfind(said, 0), 0u)
        << fakes::u8(app::statusLine(t.f).procedures);
    EXPECT_TRUE(t.dialogs.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Senders, PacedSender, ::testing::ValuesIn(kCases),
                         [](const auto &p) { return std::string(p.param.name); });

// A script sent a line per tick ("sda", the factory reset): a line that breaks ends it at once.
TEST(PacedSenderPerTick, ALineThatBrokeEndsTheScriptAtOnce) {
    TestForm t;
    t.load();
    t.f.bstring = u"ab\r\ncd\r\nef\r\n";
    t.f.sd = true;
    t.f.tline = 1;
    t.timers.setEnabled(TimerId::Timer1, true);
    tools::Timer1_Timer(t.f);
    t.serial.brokenAfterWrites = 4; // the second line's third character fails
    tools::Timer1_Timer(t.f);
    EXPECT_EQ(t.serial.wire(), u"ab\nc");
    EXPECT_EQ(t.serial.failedWrites, 1);
    EXPECT_FALSE(t.f.sd);
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer1));
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(t.f.portWatch.watching);
    EXPECT_EQ(app::statusLineShown(t.f).procedures.rfind(
                  u"串口断开，已发送 逐行发送的脚本 第 1 行，共 3 行，其余没有发送", 0),
              0u);
}

// A far end that does not read: F12 drops what waits, and says how much.
TEST(PacedSenderStalled, TheAbortDropsWhatTheSwitchHasNotTaken) {
    TestForm t;
    t.load();
    t.serial.accepting = false;
    t.serial.stalled_ = true;
    type(t.f, u"show\r");
    EXPECT_EQ(app::statusLine(t.f).procedures, u"发送受阻：交换机没有接收（5 个字符等待发出，F12 丢弃）");
    EXPECT_TRUE(app::statusLine(t.f).abortable);
    EXPECT_TRUE(t.sessionLog.stream(ports::Direction::Sent).empty());
    app::abortProcedures(t.f);
    t.serial.stalled_ = false;
    EXPECT_EQ(t.f.Label1.Caption, u"已中止发送：交换机没有接收的 5 个字符已丢弃，没有发出。");
    EXPECT_EQ(t.serial.waiting(), 0u);
    EXPECT_EQ(app::statusLineShown(t.f).procedures, t.f.Label1.Caption);
}

// The break key: a break of 250 ms, said on the status line; refused with a beep while the port is closed.
TEST(LineBreak, GoesOutOnTheOpenLineAndIsRefusedOnAClosedOne) {
    TestForm t;
    t.load();
    app::sendLineBreak(t.f);
    ASSERT_EQ(t.serial.breaks.size(), 1u);
    EXPECT_EQ(t.serial.breaks[0].ms, 250);
    EXPECT_EQ(t.sessionLog.breaks.size(), 1u);
    EXPECT_EQ(app::statusLineShown(t.f).procedures, u"已发送 BREAK（250 毫秒，Pause/Break 键）");
    t.f.MSComm1.setPortOpen(false);
    app::sendLineBreak(t.f);
    EXPECT_EQ(t.serial.breaks.size(), 1u);
    EXPECT_EQ(t.clipboard.beeps, 1);
}

} // namespace
