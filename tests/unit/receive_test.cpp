/*
 * Checks the serial receive event against the manual-control rules, using fakes for the port, the
 * pane, the drawing surface, the clock and the app folder. The Receive fixture loads a TestForm,
 * sets the pen to the text area's corner and sets the port limits, and receive() queues a batch
 * and fires the event. Table cases compare pane text, drawn text and goodgirl. Single tests cover
 * progress runs across batches, read limits, echo hiding, the boot key, time stamps, machine
 * control and PaneInserts grouping. A seeded random run then feeds the same batches to the event
 * and to reference::manualControl on twin forms and compares every observable field.
 */
#include "fakes/fakes.h"
#include "receive/oncomm.h"
#include "receive/paneinserts.h"
#include "unit/receive_reference.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using fakes::TestForm;

namespace {

struct Receive : ::testing::Test {
    TestForm t;
    // f is declared after t, so it binds to an already constructed form.
    app::Form1 &f = t.f;
    void SetUp() override {
        t.load();
        // With the pen at Label1's top-left corner, the first drawn character lands at Left and
        // Top, which the position checks rely on.
        f.zuobiaox = f.Label1.Left;
        f.zuobiaoy = f.Label1.Top;
        // Reads as after a confirmation in the port box.
        f.MSComm1.InputLen = f.MSComm1.InBufferSize = 10240;
    }
    // CommEvent 2 is the only event the handler acts on. Each call waits once, then reads what is
    // pending.
    void receive(const std::u16string &batch) {
        t.serial.input.push_back(batch);
        f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(f);
    }
};

// One batch in manual control, with what the pane, the renderer and the transcript get.
struct BatchCase {
    const char *name;
    // May be null when the loaded state is enough.
    std::function<void(app::Form1 &)> arrange;
    std::u16string batch;
    std::u16string pane;  // whole pane text afterwards
    std::u16string drawn; // drawn since the last clear
    // Worked from the cases: a batch of at most 2000 characters adds 2, and each received
    // character adds 2, hidden or not. A tab CR adds 1. A batch over 2000 sets it to 0 first, so
    // 2000 'a' gives 2 + 4000 and 2001 'b' gives 4002.
    double goodgirl;
};

class ReceiveBatch : public Receive, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(ReceiveBatch, ShowsExactlyWhatTheRulesLetThrough) {
    const auto &c = GetParam();
    if (c.arrange)
        c.arrange(f);
    const auto clsBefore = t.surface.clsCount;
    receive(c.batch);
    EXPECT_EQ(t.rtb1.text(), c.pane);
    EXPECT_EQ(t.surface.text(), c.drawn);
    EXPECT_EQ(f.goodgirl, c.goodgirl);
    EXPECT_EQ(t.serial.writes.size(), 0u);
    // Only ending an echo hiding clears the surface.
    EXPECT_EQ(t.surface.clsCount - clsBefore, f.ntf.empty() ? 0 : 1);
}

// k2000 and k2001 straddle the limit above which the pane is emptied. The percent strings start
// with a lone "%", which is kept because its run is shorter than three.
const std::u16string k2000(2000, u'a'), k2001(2001, u'b');
const std::u16string kPct600 = u"%" + std::u16string(599, u'.'), kPct601 = u"%" + std::u16string(600, u'.');
// Each control code other than CR and LF becomes this character. The pane insert stops at it, so
// the pane shows nothing for it while the renderer still gets it. "a\tb..." gives "abcde\r\n" in
// the pane, yet goodgirl counts all 11.
const std::u16string kNul(1, u'\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveBatch,
    ::testing::Values(BatchCase{"Batch2000IsAppended",
                                [](app::Form1 &f) {
                                    f.RichTextBox1.setText(u"old");
                                    // A tall area keeps the renderer from paging mid-batch, so
                                    // drawn holds the whole batch.
                                    f.Label1.Height = 1e6; // one page for the whole batch
                                },
                                k2000, u"old" + k2000, k2000, 2 + 2 * 2000},
                      BatchCase{"Batch2001EmptiesThePaneFirst",
                                [](app::Form1 &f) {
                                    f.RichTextBox1.setText(u"old");
                                    // This 50 is discarded because a batch over 2000 resets
                                    // goodgirl to 0 and skips the +2.
                                    f.goodgirl = 50;
                                    f.Label1.Height = 1e6;
                                },
                                k2001, k2001, k2001, 2 * 2001},
                      BatchCase{"Percent600IsShown", nullptr, kPct600, kPct600, kPct600, 2 + 2 * 600},
                      BatchCase{"Percent601IsShown", [](app::Form1 &f) { f.Label1.Height = 1e6; }, kPct601,
                                kPct601, kPct601, 2 + 2 * 601},
                      BatchCase{"PercentagesAndTwoPercentSignsAreShown", nullptr, u"CPU 5%, 10%%\r\n",
                                u"CPU 5%, 10%%\r\n", u"CPU 5%, 10%%\r\n", 2 + 2 * 14},
                      BatchCase{"ProgressFloodIsNotDrawnTheRestIsShown",
                                [](app::Form1 &f) { f.RichTextBox1.setText(u"old"); },
                                u"Writing " + std::u16string(1000, u'%') + u" done\r\n" +
                                    std::u16string(3, u'%') + u"45%",
                                u"oldWriting  done\r\n45%", u"Writing  done\r\n45%", 2 + 2 * 18},
                      BatchCase{"ProgressRunsDoNotCountTowardsEmptyingThePane",
                                [](app::Form1 &f) {
                                    // Raw length is 3000, but the dropped run leaves 2000. The
                                    // pane is therefore kept and the batch still earns its +2.
                                    f.RichTextBox1.setText(u"old");
                                    f.Label1.Height = 1e6;
                                },
                                k2000 + std::u16string(1000, u'%'), u"old" + k2000, k2000, 2 + 2 * 2000},
                      BatchCase{"ControlCharactersReachOnlyTheRenderer", nullptr,
                                u"a\tb\x07"
                                u"c\bd\x1b"
                                u"e\r\n",
                                u"abcde\r\n",
                                u"a" + kNul + u"b" + kNul + u"c" + kNul + u"d" + kNul + u"e\r\n", 2 + 2 * 11},
                      BatchCase{"ReceivedNulShowsNothingInThePane", nullptr, u"x" + kNul + u"y", u"xy",
                                u"x" + kNul + u"y", 8},
                      BatchCase{"CrBeforeTheFirstCharacterAfterTab", [](app::Form1 &f) { f.tabcr = true; },
                                u"ab", u"\rab", u"ab", 2 + 2 + 1 + 2},
                      BatchCase{"EchoHiddenUpToTheHash",
                                [](app::Form1 &f) {
                                    // Trace "ab#cd": the hash is found at 1-based position 3, so i
                                    // becomes 3 + 1 = 4, and the loop's increment skips to 5. Only
                                    // "d" is shown. The hiding character itself still adds 2.
                                    f.outs = false;
                                    f.ntf = u"#";
                                },
                                u"ab#cd", u"d", u"d", 2 + 2 + 2},
                      BatchCase{"EchoWithoutHashResumesAtTheSecondCharacter",
                                [](app::Form1 &f) {
                                    // No hash: instr gives 0 and i becomes 1, so after the
                                    // increment display resumes at the second character.
                                    f.outs = false;
                                    f.ntf = u"#";
                                },
                                u"abcde", u"bcde", u"bcde", 2 + 2 * 5},
                      BatchCase{"EchoHiddenUpToALongPromptTail",
                                [](app::Form1 &f) {
                                    // The tail, 8 characters, starts at position 4, so i = 12, and
                                    // after the increment display starts at 13. That gives "w
                                    // ver\r\n", 7 characters.
                                    f.outs = false;
                                    f.ntf = u"\r\nsw1#sh";
                                },
                                u"sh\a\r\nsw1#show ver\r\n", u"w ver\r\n", u"w ver\r\n", 2 + 2 + 2 * 7}),
    [](const auto &c) { return std::string(c.param.name); });

// "ab%%" leaves a run of 2 behind. "%%%%" then counts 6 and is dropped, and the trailing "%%%" is
// dropped as a run of 3. In "%e%" the first "%" extends that run to 4 and is dropped, while the
// last one stands alone and is kept.
TEST_F(Receive, AProgressRunGoingOnFromTheBatchBeforeIsDroppedFromItsStart) {
    receive(u"ab%%");
    receive(u"%%%%cd%%%");
    receive(u"%e%");
    EXPECT_EQ(t.rtb1.text(), u"ab%%cde%");
    EXPECT_EQ(f.Label2.Caption, u"ab%%cde%");
    EXPECT_TRUE(f.ggirl); // the last batch began with the end of a run
}

// Calls the handler directly the second time, since receive() would queue more input.
TEST_F(Receive, OneReadTakesAtMostWhatTheSerialControlsBufferHolds) {
    f.MSComm1.InputLen = 0; // as after the start-up opening: no limit of its own, a buffer of 1024
    f.MSComm1.InBufferSize = 1024;
    const std::u16string big(3000, u'x');
    t.serial.input.push_back(big);
    f.MSComm1.CommEvent = 2;
    receive::MSComm1_OnComm(f);
    EXPECT_EQ(t.rtb1.text().size(), 1024u);
    EXPECT_EQ(f.MSComm1.InBufferCount(), 3000 - 1024);
    f.MSComm1.InputLen = f.MSComm1.InBufferSize = 10240; // as after a confirmation in the port box
    receive::MSComm1_OnComm(f);
    EXPECT_EQ(t.rtb1.text(), big);
    EXPECT_EQ(f.MSComm1.InBufferCount(), 0);
}

// The second character is drawn 218 to the right: the fake character width of 200 plus the 18 gap.
TEST_F(Receive, TranscriptLabelTakesTheFilteredCharactersAndTheRendererAdvances) {
    receive(u"ok\a");
    EXPECT_EQ(f.Label2.Caption, u"ok" + kNul);
    EXPECT_EQ(f.ib, 0);
    EXPECT_EQ(f.selpos, f.goodgirl);
    ASSERT_EQ(t.surface.drawn.size(), 3u);
    EXPECT_EQ(t.surface.drawn[1].x, f.Label1.Left + 200 + 18);
    // The wait before the read is delay(hold × 2).
    ASSERT_EQ(t.clock.waits.size(), 1u);
    EXPECT_NEAR(t.clock.waits[0], 0.040, 1e-9);
}

// "x#yz": the hash is at 2, i becomes 3 and then 4, so only "z" follows the cleared page.
TEST_F(Receive, EchoHidingEmptiesThePageFirst) {
    f.Label2.Caption = u"page text";
    f.zuobiaoy = f.Label1.Top + 3 * f.yien;
    f.ib = 7;
    f.outs = false;
    f.ntf = u"#";
    receive(u"x#yz");
    EXPECT_TRUE(f.outs);
    EXPECT_EQ(f.Label2.Caption, u"z");
    EXPECT_EQ(t.surface.clsCount, 1);
    ASSERT_EQ(t.surface.drawn.size(), 1u);
    EXPECT_EQ(t.surface.drawn[0].x, f.Label1.Left);
    EXPECT_EQ(t.surface.drawn[0].y, f.Label1.Top);
    EXPECT_EQ(f.ib, 0);
}

// After load bub is armed. The '3' is counted (+2) before the handler writes the break sequence
// and returns, so "def" is dropped. With bub now cleared, a later '3' is ordinary text.
TEST_F(Receive, BootKeyOnTheFourthCharacterBreaksIntoTheBootMenuOnce) {
    f.bs = true;
    receive(u"abc3def");
    EXPECT_EQ(t.rtb1.text(), u"abc");
    EXPECT_EQ(t.surface.text(), u"abc");
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"\x02", u"T\r\n", u"T\r\n"}));
    EXPECT_EQ(t.serial.resets, 1);
    EXPECT_FALSE(f.bub);
    EXPECT_EQ(f.goodgirl, 2 + 2 * 4);
    // Sent at once, without pacing.
    EXPECT_EQ(t.serial.writes[0].time, t.serial.writes[2].time);

    receive(u"3");
    EXPECT_EQ(t.rtb1.text(), u"abc3");
    EXPECT_EQ(t.serial.writes.size(), 3u);
}

// No script is armed after load, so '3' is plain text and bub stays set.
TEST_F(Receive, BootKeyNeedsAnArmedScript) {
    receive(u"3");
    EXPECT_EQ(t.rtb1.text(), u"3");
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_TRUE(f.bub);
}

// goodgirl moves by 2 per received character, not by the stamp's length. The caret after "y" is
// therefore 8 + 1 = 9, while the caption takes the stamp whole.
TEST_F(Receive, TimeStampGoesInWholeAndTheNextCharacterLandsInsideIt) {
    f.tnt = true;
    const std::u16string before = f.Me.Caption;
    receive(u"x:y");
    const std::u16string stamp = u":        \r\n2026/12/12 21:30:16\r\n@_@\r\n";
    // goodgirl reaches 8 for the y, inside the stamp inserted at 1.
    EXPECT_EQ(t.rtb1.text(), u"x" + stamp.substr(0, 7) + u"y" + stamp.substr(7));
    EXPECT_EQ(f.Label2.Caption, u"x" + stamp + u"y");
    EXPECT_EQ(t.rtb1.selStart(), 9u);
    EXPECT_EQ(f.Me.Caption, before + u"         1");
    receive(u":");
    EXPECT_EQ(f.Me.Caption, before + u"         1         2");
    EXPECT_EQ(f.ddm, 2);
}

// The stamp needs at least one of bs, os and sd unarmed. bub is cleared so '3'-free text is not at
// stake.
TEST_F(Receive, NoTimeStampWhileAllThreeScriptsAreArmed) {
    f.tnt = true;
    f.bs = f.os = f.sd = true;
    f.bub = false;
    receive(u"a:b");
    EXPECT_EQ(t.rtb1.text(), u"a:b");
    EXPECT_EQ(f.ddm, 0);
}

// Another event leaves the queued input unread and does not even wait.
TEST_F(Receive, OnlyTheCharactersReceivedEventIsHandled) {
    t.serial.input.push_back(u"abc");
    f.MSComm1.CommEvent = 1;
    receive::MSComm1_OnComm(f);
    EXPECT_EQ(t.serial.input.size(), 1u);
    EXPECT_TRUE(t.clock.waits.empty());
}

// The handler returns before the batch's +2, so goodgirl stays 0.
TEST_F(Receive, NothingPendingAfterTheWaitEndsTheEvent) {
    f.MSComm1.CommEvent = 2;
    receive::MSComm1_OnComm(f);
    EXPECT_EQ(t.clock.waits.size(), 1u);
    EXPECT_EQ(f.goodgirl, 0);
}

// rxchars is 1-based with index 0 unused. Characters past 10240 go to a spare string, so entry
// 10240 holds big[10239]. goodgirl is 2 × 12000 because the batch exceeds 2000.
TEST_F(Receive, BatchLongerThanTheCharacterTableIsShownWhole) {
    f.MSComm1.InputLen = 0; // a read larger than the table
    f.MSComm1.InBufferSize = 20000;
    std::u16string big;
    for (int i = 0; i < 12000; ++i)
        big += static_cast<char16_t>(u'a' + i % 26);
    receive(big);
    EXPECT_EQ(t.rtb1.text(), big);
    EXPECT_EQ(f.rxchars.size(), static_cast<std::size_t>(app::Module1::kRxchars + 1));
    EXPECT_EQ(f.rxchars[10240], big.substr(10239, 1));
    EXPECT_EQ(f.goodgirl, 2 * 12000);
}

// The batch goes in whole at goodgirl 0, ahead of older text, keeping its control code. goodgirl
// does not move.
TEST_F(Receive, MachineControlShowsTheBatchWholeAtGoodgirl) {
    f.ctrlb = true;
    f.RichTextBox1.setText(u"older");
    f.goodgirl = 0;
    receive(u"new\x07");
    EXPECT_EQ(t.rtb1.text(), u"new\x07older");
    EXPECT_EQ(f.Label2.Caption, u"new\x07");
    EXPECT_EQ(t.surface.text(), u"new\x07");
    EXPECT_EQ(f.goodgirl, 0);
    // An empty batch still goes through the display.
    f.RichTextBox1.setSelStart(5);
    receive(u"");
    EXPECT_EQ(t.rtb1.selStart(), 0u);
}

// In manual control the wait would be hold × 2.
TEST_F(Receive, MacModeWaitsSixtyMillisecondsWhateverTheHold) {
    f.ctrlb = true;
    f.ctrlc = true;
    f.hold = 8;
    receive(u"x");
    ASSERT_FALSE(t.clock.waits.empty());
    EXPECT_NEAR(t.clock.waits[0], 0.060, 1e-9);
}

// A pane that is not the shared text model: the inserts then go in run by run.
class ForwardingPane : public ports::Pane {
public:
    // Forwards every call to the inner pane and only counts inserts. Because this is not the
    // shared model, PaneInserts must apply one insert per run.
    explicit ForwardingPane(ports::Pane &inner) : m(inner) {}
    const std::u16string &text() const override { return m.text(); }
    void setText(std::u16string_view s) override { m.setText(s); }
    std::size_t selStart() const override { return m.selStart(); }
    void setSelStart(double p) override { m.setSelStart(p); }
    void insertAtCaret(std::u16string_view s) override {
        ++inserts;
        m.insertAtCaret(s);
    }
    std::u16string selectedText() const override { return m.selectedText(); }
    bool visible() const override { return m.visible(); }
    void setVisible(bool v) override { m.setVisible(v); }
    ports::Rect geometry() const override { return m.geometry(); }
    void setGeometry(const ports::Rect &r) override { m.setGeometry(r); }
    void setWordWrap(bool on) override { m.setWordWrap(on); }
    void setBackColor(std::uint32_t rgb) override { m.setBackColor(rgb); }
    int inserts = 0;

private:
    ports::Pane &m;
};

// Trace: 99 clamps to the end, 10, and 11 follows it, forming one run. The inserts at 2 with
// prefix "\r" and at 3 with empty text form a second run, which only moves the caret. Length is 10
// + 2 + 2 = 14.
TEST(PaneInserts, RunsAtConsecutivePositionsBecomeOneInsertAndOthersStayApart) {
    fakes::FakePane model, plain;
    model.setText(u"0123456789");
    plain.setText(u"0123456789");
    ForwardingPane forwarding(plain);
    for (ports::Pane *p : {static_cast<ports::Pane *>(&model), static_cast<ports::Pane *>(&forwarding)}) {
        receive::PaneInserts ins(*p);
        ins.insert(99, {}, u"a");   // beyond the end: appended
        ins.insert(11, {}, u"b");   // right behind it: same run
        ins.insert(2, u"\r", u"c"); // inside the text
        ins.insert(3, {}, u"");     // moves the caret only
        EXPECT_EQ(ins.runs(), 2u);
        EXPECT_EQ(ins.length(), 14u);
        ins.apply();
    }
    EXPECT_EQ(model.text(), u"01\rc23456789ab");
    EXPECT_EQ(plain.text(), model.text());
    EXPECT_EQ(model.selStart(), 3u);
    EXPECT_EQ(plain.selStart(), 3u);
    EXPECT_EQ(forwarding.inserts, 2);
}

// The receive event against the rules applied one character at a time, on random states and batches.
struct Twin {
    TestForm t;
    // The twins get the same rng seed, so both forms start identical.
    void arrange(std::mt19937 &rng, const std::u16string &pane) {
        t.load();
        auto &f = t.f;
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        f.RichTextBox1.setText(pane);
        // goodgirl sometimes points inside the pane, so inserts land in old text.
        f.goodgirl =
            pick(3) == 0 ? pick(static_cast<int>(pane.size()) + 1) : static_cast<double>(pane.size() + 2);
        f.outs = pick(4) != 0;
        const std::u16string tails[] = {u"#", u"", u"\rsw#sh", u"zz", u"%"};
        f.ntf = tails[pick(5)];
        f.tabcr = pick(3) == 0;
        f.tnt = pick(2) == 0;
        f.bs = pick(3) == 0, f.os = pick(3) == 0, f.sd = pick(2) == 0;
        f.bub = pick(2) == 0;
        f.ufo = pick(2) == 0 ? u"\r" : u"\n";
        // The 700 height makes pages fill after a few lines.
        f.Label1.Height = pick(2) == 0 ? 7512 : 700; // small pages change often
        f.Label2.Caption = u"page";
        f.zuobiaox = f.Label1.Left + pick(13000);
        f.zuobiaoy = f.Label1.Top + pick(9000);
        f.ib = pick(5);
    }
};

void expectSame(TestForm &a, TestForm &b, const std::string &where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(a.rtb1.text(), b.rtb1.text());
    EXPECT_EQ(a.rtb1.selStart(), b.rtb1.selStart());
    EXPECT_EQ(a.f.Label2.Caption, b.f.Label2.Caption);
    EXPECT_EQ(a.surface.clsCount, b.surface.clsCount);
    ASSERT_EQ(a.surface.drawn.size(), b.surface.drawn.size());
    for (std::size_t i = 0; i < a.surface.drawn.size(); ++i) {
        EXPECT_EQ(a.surface.drawn[i].x, b.surface.drawn[i].x);
        EXPECT_EQ(a.surface.drawn[i].y, b.surface.drawn[i].y);
        EXPECT_EQ(a.surface.drawn[i].text, b.surface.drawn[i].text);
    }
    EXPECT_EQ(a.serial.writeTexts(), b.serial.writeTexts());
    EXPECT_EQ(a.serial.resets, b.serial.resets);
    EXPECT_EQ(a.clock.waits, b.clock.waits);
    // The page log is gathered in memory, so flush before reading the file.
    EXPECT_TRUE(a.f.folder.flushLog());
    EXPECT_TRUE(b.f.folder.flushLog());
    EXPECT_EQ(a.dir.read("110.txt"), b.dir.read("110.txt"));
    EXPECT_EQ(a.f.goodgirl, b.f.goodgirl);
    EXPECT_EQ(a.f.selpos, b.f.selpos);
    EXPECT_EQ(a.f.ib, b.f.ib);
    EXPECT_EQ(a.f.outs, b.f.outs);
    EXPECT_EQ(a.f.tabcr, b.f.tabcr);
    EXPECT_EQ(a.f.bub, b.f.bub);
    EXPECT_EQ(a.f.ddm, b.f.ddm);
    EXPECT_EQ(a.f.ggirl, b.f.ggirl);
    EXPECT_EQ(a.f.Me.Caption, b.f.Me.Caption);
    EXPECT_EQ(a.f.zuobiaox, b.f.zuobiaox);
    EXPECT_EQ(a.f.zuobiaoy, b.f.zuobiaoy);
    EXPECT_TRUE(a.f.rxchars == b.f.rxchars);
}

TEST(ReceiveBatchAsAWhole, GivesTheSameResultsAsOneCharacterAtATime) {
    std::mt19937 rng(20261212);
    using namespace std::string_literals;
    // The s suffix builds a std::u16string with the code-0 and the lone surrogate kept. A plain
    // literal would stop at the code-0.
    const std::u16string alphabet = u"ab3:#%\r\n\t\x07\x1b\x00 \u00e9\u4e2d\ufffd\xd800"s;
    for (int round = 0; round < 60; ++round) {
        std::u16string pane;
        for (int i = static_cast<int>(rng() % 60); i > 0; --i)
            pane += alphabet[rng() % alphabet.size()];
        // The lengths straddle the 600, 2000 and 10240 boundaries used above, plus 0 to 2 extra.
        const int lengths[] = {1, 5, 40, 600, 601, 1500, 2001, 10300};
        std::vector<std::u16string> batches;
        for (int b = 0; b < 3; ++b) {
            std::u16string batch;
            const int len = lengths[rng() % 8] + static_cast<int>(rng() % 3);
            for (int i = 0; i < len; ++i)
                batch += alphabet[rng() % (rng() % 4 == 0 ? alphabet.size() : 6)];
            batches.push_back(batch);
        }
        Twin a, b;
        std::mt19937 ra(static_cast<unsigned>(round)), rb(static_cast<unsigned>(round));
        a.arrange(ra, pane);
        b.arrange(rb, pane);
        for (const auto &batch : batches) {
            a.t.serial.input.push_back(batch);
            b.t.serial.input.push_back(batch);
            a.t.f.MSComm1.CommEvent = 2;
            receive::MSComm1_OnComm(a.t.f);
            reference::manualControl(b.t.f);
            expectSame(a.t, b.t, "round " + std::to_string(round));
            // Stopping at the first mismatch keeps the report to the batch that caused it.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace
