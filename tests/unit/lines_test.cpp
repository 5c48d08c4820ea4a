/*
 * Drives the line helpers on a TestForm of fakes. bsfun and tsfun cut text at each CR into the
 * 1-based bsline and tsline tables and keep the next free row in scn and tscn. copyandsend writes
 * text to the fake serial port line by line, paced on the fake clock. The last two tests fix how
 * TextTable behaves: rows read empty until written, and tables compare by row text.
 */
#include "fakes/fakes.h"
#include "input/lines.h"
#include "legacy/text.h"

#include <gtest/gtest.h>

using fakes::TestForm;

namespace {

struct CutCase {
    std::u16string text;
    std::vector<std::u16string> lines;
};

class Bsfun : public ::testing::TestWithParam<CutCase> {};

TEST_P(Bsfun, CutsAtEveryCrAndKeepsTheLfOnTheNextLine) {
    TestForm t;
    // Slot 5 is filled first to show that bsfun leaves rows past the cut lines as they were
    // instead of clearing the table.
    t.f.bsline[5] = u"left over";
    input::bsfun(t.f, GetParam().text);
    const auto &want = GetParam().lines;
    // scn holds the next free row as a double, so three cut lines give 4.
    ASSERT_EQ(t.f.scn, static_cast<double>(want.size() + 1));
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(t.f.bsline[i + 1], want[i]) << "line " << i + 1;
    if (want.size() < 5) {
        EXPECT_EQ(t.f.bsline[5], u"left over"); // higher slots stay as they were
    }
}

// Text after the last CR is never a line for bsfun, so LF-only text yields none, and in
// "one\r\ntwo\r\nrest" the LF after a CR opens the next line.
INSTANTIATE_TEST_SUITE_P(Cases, Bsfun,
                         ::testing::Values(CutCase{u"", {}}, CutCase{u"no line end", {}},
                                           CutCase{u"\r\r", {u"", u""}}, CutCase{u"\rabc\r", {u"", u"abc"}},
                                           CutCase{u"one\r\ntwo\r\nrest", {u"one", u"\ntwo"}},
                                           CutCase{u"a\rb\rc\r", {u"a", u"b", u"c"}},
                                           CutCase{u"lf only\nlines\n", {}}));

TEST(Bsfun, ScanPositionPointsJustBehindTheLastCr) {
    TestForm t;
    input::bsfun(t.f, u"ab\r\ncd\rxyz");
    // Counting from 1, the last CR of "ab\r\ncd\rxyz" is character 7, so scd = 8 points at the x
    // that was not cut.
    EXPECT_EQ(t.f.scd, 8);
}

TEST(Tsfun, AppendsACrToTheCallersTextAndMakesTheTailALine) {
    TestForm t;
    std::u16string text = u"x";
    input::tsfun(t.f, text);
    // tsfun changes the caller's string; the appended CR turns the unended tail into a line.
    EXPECT_EQ(text, u"x\r");
    EXPECT_EQ(t.f.tscn, 2);
    EXPECT_EQ(t.f.tsline[1], u"x");

    std::u16string ended = u"a\r\nb\r";
    input::tsfun(t.f, ended);
    EXPECT_EQ(t.f.tscn, 4);
    EXPECT_EQ(t.f.tsline[2], u"\nb");
    EXPECT_EQ(t.f.tsline[3], u"");
}

TEST(Tsfun, KeepsTheNewestLinesWhenTheTableIsFull) {
    TestForm t;
    std::u16string text;
    // These kTsline + 4 numbered lines plus the empty tail overflow the table, so the oldest are
    // dropped: the newest numbered line lands in row kTsline - 1 and tscn stays at kTsline + 1.
    const int total = app::Module1::kTsline + 5;
    for (int i = 1; i < total; ++i)
        text += u"L" + legacy::plainNumber(i) + u"\r";
    input::tsfun(t.f, text); // total - 1 lines plus the empty tail line
    EXPECT_EQ(t.f.tscn, app::Module1::kTsline + 1);
    EXPECT_EQ(t.f.tsline[app::Module1::kTsline], u"");
    EXPECT_EQ(t.f.tsline[app::Module1::kTsline - 1], u"L" + legacy::plainNumber(total - 1));
}

class CopyAndSend : public ::testing::Test {
protected:
    void SetUp() override { t.load(); }
    TestForm t;
};

TEST_F(CopyAndSend, EmptyTextWithNothingTypedSendsOneCr) {
    std::u16string text;
    input::copyandsend(t.f, text);
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"\r"}));
    // With no text and nothing typed, a single CR goes out, and the caller's text becomes CR LF.
    EXPECT_EQ(text, u"\r\n");
}

TEST_F(CopyAndSend, SendsEachLineInOneWritePacedByHoldThenCr) {
    t.f.hold = 2;
    std::u16string text = u"show run\r\nshow ver";
    const double start = t.clock.now();
    input::copyandsend(t.f, text);
    ASSERT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"show run", u"\nshow ver", u"\r"}));
    EXPECT_DOUBLE_EQ(t.serial.writes[0].time, start);
    EXPECT_DOUBLE_EQ(t.serial.writes[1].time, start + 0.04);
    EXPECT_DOUBLE_EQ(t.serial.writes[2].time, start + 0.08); // the closing CR comes without a pause
    EXPECT_EQ(t.serial.resets, 2);
    EXPECT_EQ(t.clock.waits.size(), 2u);
    EXPECT_TRUE(t.f.outs);
    EXPECT_EQ(t.events.count, 1);
}

TEST_F(CopyAndSend, PendingTypedCharactersGoInFrontWithoutClosingCr) {
    t.f.keyline[0] = u"s";
    t.f.keyline[1] = u"h";
    // ib counts the typed characters waiting in keyline; copyandsend puts them in front of the
    // text and empties their slots.
    t.f.ib = 2;
    std::u16string text = u"ow run";
    input::copyandsend(t.f, text);
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"show run"}));
    EXPECT_TRUE(t.f.keyline[0].empty());
    EXPECT_TRUE(t.f.keyline[1].empty());
    EXPECT_EQ(t.f.ib, 2); // only the receive side sets it back
}

TEST_F(CopyAndSend, CrOnlyAndLfOnlyLineEnds) {
    std::u16string crOnly = u"a\rb\r";
    input::copyandsend(t.f, crOnly);
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"a", u"b", u"\r"}));
    t.serial.writes.clear();
    std::u16string lfOnly = u"a\nb";
    input::copyandsend(t.f, lfOnly);
    // A lone LF never cuts a write; only CR does.
    EXPECT_EQ(t.serial.writeTexts(), (std::vector<std::u16string>{u"a\nb", u"\r"}));
}

TEST_F(CopyAndSend, ClosedPortSendsNothingAndDoesNotFail) {
    t.serial.close();
    std::u16string text = u"x\r\n";
    EXPECT_NO_THROW(input::copyandsend(t.f, text));
    EXPECT_TRUE(t.serial.writes.empty());
}

} // namespace

TEST(LineTables, RowsReadEmptyUntilWrittenAndNoRowPastTheEndIsMade) {
    // Rows run from 0 to size - 1. Writing row 5 throws, while the const view reads it as empty.
    app::TextTable table(5);
    const app::TextTable &read = table;
    EXPECT_EQ(table.size(), 5u);
    EXPECT_TRUE(read[4].empty()); // nothing written yet
    table[3] = u"line";
    EXPECT_EQ(read[3], u"line");
    EXPECT_TRUE(read[1].empty());
    table.clearRows(2, 2);
    EXPECT_TRUE(read[3].empty());
    EXPECT_THROW(table[5] = u"x", std::out_of_range);
    EXPECT_TRUE(read[5].empty());
}

// A row once made stays where it is while later rows are made, as in a table of fixed size: a text taken
// from one row is still that row after a higher one is written. Tables compare by what their rows read.
TEST(LineTables, RowsStayPutWhileLaterRowsAreMadeAndTablesCompareByTheirText) {
    app::TextTable table(100000);
    app::Text &first = table[0];
    first = u"first";
    table[99999] = u"last";
    first += u" row";
    EXPECT_EQ(static_cast<const app::TextTable &>(table)[0], u"first row");
    app::TextTable other(100000);
    other[0] = u"first row";
    EXPECT_FALSE(table == other);
    other[99999] = u"last";
    EXPECT_TRUE(table == other);
    other[50000] = u""; // a row made but empty reads as one never made
    EXPECT_TRUE(table == other);
    EXPECT_FALSE(table == app::TextTable(5));
}
