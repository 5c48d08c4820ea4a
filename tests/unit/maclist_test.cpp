/*
 * Tests MAC-list extraction and the MAC-address shape check. Each case writes source bytes to
 * MACautro.txt in the TestForm's temporary folder and runs query1 with key "00", then devision1.
 * It then reads what they leave behind: the rows in f.macline (counted by lmc), the columns
 * through macfieldValue, the files betweenp.txt and betweenpq.txt, the caption, the panes and the
 * dialogs. Dialog answers are queued beforehand. The last tests check that extractMacList yields
 * the same serial and address per row and isn't held to the form's table sizes, and that
 * isMacAddress accepts only six hex pairs.
 */
#include "fakes/fakes.h"
#include "legacy/text.h"
#include "tools/maclist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using fakes::TestForm;
using fakes::u16;

namespace {

// The exact text of the box shown when a list is too large for the tables, compared whole by three
// tests.
const std::u16string kOversize = u"目前，记录行已经超过软件所设定的阀值：300000条，请重试。";

// Runs the extraction the way the MAC-mode key does.
bool extract(TestForm &t, const std::string &source) {
    // The source is overwritten on each call, so one TestForm can run several extractions, and
    // each later run starts from the form state the earlier one left.
    t.dir.write("MACautro.txt", source);
    // devision1 runs only if query1 succeeded, so false means either step refused the list.
    return tools::query1(t.f, u"00") && tools::devision1(t.f);
}

// Collects the first lmc stored rows with one character dropped from each end. For example
// "\tsn1\t00-01\t" becomes "sn1\t00-01", matching the TAB-framed rows seen in betweenp.txt.
std::vector<std::u16string> rows(const TestForm &t) {
    std::vector<std::u16string> v;
    for (int i = 0; i < t.f.lmc; ++i) {
        const auto &line = t.f.macline[static_cast<std::size_t>(i)];
        v.push_back(line.substr(1, line.size() - 2)); // without the enclosing TABs
    }
    return v;
}

// One extraction case: the name becomes the gtest case name, the source is written byte for byte,
// and rows are the expected rows in order.
struct RowCase {
    const char *name;
    std::string source;
    std::vector<std::u16string> rows;
};

class MacListRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(MacListRows, EachLineWithTheKeyBecomesOneRow) {
    TestForm t;
    ASSERT_TRUE(extract(t, GetParam().source));
    EXPECT_EQ(rows(t), GetParam().rows);
    // The entry right after the last row must be the bare "\t\t" row, which also shows that lmc
    // does not count it.
    EXPECT_EQ(t.f.macline[GetParam().rows.size()], u"\t\t"); // the empty row m
}

// With the key in front this gives an 802-character first line, beyond the 720-character cut.
const std::string kLongTail(800, 'x');

// In the duplicate case, SN1 appears first and third but keeps only its last place, giving sn2,
// sn1, sn3. The length cases differ by one character: a later line of key plus 717 characters
// (719) is kept, key plus 718 (720) drops the line, while an over-long first line is cut to key
// plus 718 rather than dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacListRows,
    ::testing::Values(
        RowCase{"RepeatedLineCountsOnceAtItsLastCopy",
                "SN1\t00-aa\r\nSN2\t00-bb\r\nSN1\t00-aa\r\nSN3\t00-cc\r\n",
                {u"sn2\t00-bb", u"sn1\t00-aa", u"sn3\t00-cc"}},
        RowCase{"KeyTwiceOrTripleZeroInOneLineGivesOneRow",
                "head\r\nA 000 B\r\nx00y00\r\n",
                {u"a 000 b", u"x00y00"}},
        // Files saved on a Windows bench: a UTF-8 byte-order mark, or the Chinese code page (GBK).
        RowCase{"ByteOrderMarkIsNotPartOfTheFirstRow", "\xEF\xBB\xBFSN0\t00-1a\r\n", {u"sn0\t00-1a"}},
        RowCase{"WindowsCodePageSerials",
                "\xD0\xF2\xC1\xD0\xBA\xC5"
                "A\t00-1a\r\n",
                {u"序列号a\t00-1a"}},
        RowCase{
            "LinesWithoutTheKeyAreNotRows", "serial\tmac\r\nSN1\t01-02\r\nSN2\t00-02\r\n", {u"sn2\t00-02"}},
        RowCase{"FirstLineIsTakenWhole", "top 00 line\r\nnext\r\n", {u"top 00 line"}},
        RowCase{"FirstLineLongerThan720IsCutAfter720Characters",
                "00" + kLongTail + "\r\n",
                {u"00" + std::u16string(718, u'x')}},
        RowCase{"LineEnding719AfterTheKeyIsTaken",
                "h\r\n00" + std::string(717, 'y') + "\r\n",
                {u"00" + std::u16string(717, u'y')}},
        RowCase{"LineEnding720AfterTheKeyIsSkipped",
                "h\r\n00" + std::string(718, 'y') + "\r\nSN\t00-1\r\n",
                {u"sn\t00-1"}},
        RowCase{"UpperCaseComesOutLower", "SN-AB\t00-1A-2B-3C-4D-5E\r\n", {u"sn-ab\t00-1a-2b-3c-4d-5e"}},
        RowCase{"LastLineWithoutLineEndIsARow", "SN1\t00-01\r\nSN2\t00-02", {u"sn1\t00-01", u"sn2\t00-02"}},
        RowCase{"NoKeyNoRows", "nothing here\r\n", {}}),
    [](const auto &c) { return std::string(c.param.name); });

// One column case: a single source line, the expected columns of row 0 from column 1, and the
// expected first line of the listing.
struct ColumnCase {
    const char *name;
    std::string line;
    std::vector<std::u16string> columns; // columns 1.. of row 0
    std::u16string listing;              // first line of \betweenpq.txt
};

class MacListColumns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(MacListColumns, SeparatorsCutTheRowIntoColumns) {
    TestForm t;
    // An earlier list filled more columns of row 0; none of them may survive into this one.
    ASSERT_TRUE(extract(t, "old\t00-ff-ff-ff-ff-ff\tc3\tc4\tc5\r\n"));
    ASSERT_TRUE(extract(t, GetParam().line + "\r\n"));
    const auto &want = GetParam().columns;
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(t.f.macfieldValue(0, static_cast<int>(k) + 1), want[k]) << "column " << k + 1;
    // Columns after the expected ones, up to column 5, must be empty.
    for (std::size_t k = want.size() + 1; k <= 5; ++k)
        EXPECT_EQ(t.f.macfieldValue(0, static_cast<int>(k)), u"") << "column " << k;
    // Only the listing's first line, up to its CRLF, is compared.
    const auto listing = u16(t.dir.read("betweenpq.txt"));
    EXPECT_EQ(listing.substr(0, listing.find(u"\r\n")), GetParam().listing);
}

// Each listed column is followed by eleven spaces, as in "sug(0,1)***sn1" then 11 blanks.
const std::u16string sp11(11, u' ');

// TAB and vertical bar both separate. Each adjacent pair of separators encloses an empty column,
// so "a|\t|b00" puts b00 in column 4. Empty columns are skipped in the listing, and a line with no
// separator gives a single column 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacListColumns,
    ::testing::Values(
        ColumnCase{
            "Tab", "SN1\t00-aa", {u"sn1", u"00-aa"}, u"sug(0,1)***sn1" + sp11 + u"sug(0,2)***00-aa" + sp11},
        ColumnCase{"VerticalBarIsTheSameAsTab",
                   "SN1|00-aa",
                   {u"sn1", u"00-aa"},
                   u"sug(0,1)***sn1" + sp11 + u"sug(0,2)***00-aa" + sp11},
        ColumnCase{"SingleColumnHasNoAddress", "SN1 00-aa", {u"sn1 00-aa"}, u"sug(0,1)***sn1 00-aa" + sp11},
        ColumnCase{"AdjacentSeparatorsEncloseAnEmptyColumnThatIsNotListed",
                   "SN1\t\t00-aa",
                   {u"sn1", u"", u"00-aa"},
                   u"sug(0,1)***sn1" + sp11 + u"sug(0,3)***00-aa" + sp11},
        ColumnCase{"EveryPairOfARunCounts",
                   "a|\t|b00",
                   {u"a", u"", u"", u"b00"},
                   u"sug(0,1)***a" + sp11 + u"sug(0,4)***b00" + sp11}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(MacList, ThreeRowsGiveTheListingsInTheirExactBytesAndTheCaption) {
    TestForm t;
    t.load();
    t.rtb1.setVisible(true);
    ASSERT_TRUE(extract(t, "SN1\t00-01\r\nheader\r\nSN2|00-02\r\nSN3\t00-03\r\n"));
    EXPECT_EQ(t.f.lmc, 3);
    // The separators of each row are kept as found (the bar in sn2). The keyless "header" line is
    // absent, and the empty "\t\t" row closes the file.
    EXPECT_EQ(t.dir.read("betweenp.txt"), "\tsn1\t00-01\t\r\n\tsn2|00-02\t\r\n\tsn3\t00-03\t\r\n\t\t\r\n");
    const std::string s11(11, ' ');
    const std::string pq = "sug(0,1)***sn1" + s11 + "sug(0,2)***00-01" + s11 + "\r\n" + "sug(1,1)***sn2" +
                           s11 + "sug(1,2)***00-02" + s11 + "\r\n" + "sug(2,1)***sn3" + s11 +
                           "sug(2,2)***00-03" + s11 + "\r\n" + "\r\n";
    EXPECT_EQ(t.dir.read("betweenpq.txt"), pq);
    EXPECT_EQ(t.rtb3.text(), u16(pq));
    // The caption carries the row count, 3.
    EXPECT_EQ(t.f.Me.Caption, u"Skarvel 串口通信    3   ");
    EXPECT_FALSE(t.rtb1.visible());
    EXPECT_FALSE(t.rtb2.visible());
    EXPECT_TRUE(t.rtb3.visible());
    // rtb2 shows the source with one more CRLF appended.
    EXPECT_EQ(t.rtb2.text(), u16("SN1\t00-01\r\nheader\r\nSN2|00-02\r\nSN3\t00-03\r\n\r\n"));
    EXPECT_TRUE(t.dialogs.shown.empty());

    // Double-clicking the listing pane hides it without bringing rtb1 back.
    tools::RichTextBox3_DblClick(t.f);
    EXPECT_FALSE(t.rtb3.visible());
    EXPECT_FALSE(t.rtb1.visible());
}

TEST(MacList, NoRowLeavesTheCaptionThePanesAndEmptyListings) {
    TestForm t;
    t.load();
    t.rtb1.setVisible(true);
    const auto caption = t.f.Me.Caption;
    ASSERT_TRUE(extract(t, "serial\tmac\r\n"));
    EXPECT_EQ(t.f.lmc, 0);
    EXPECT_EQ(t.dir.read("betweenp.txt"), "\t\t\r\n");
    // With no rows the listing file still gets this short line end, yet rtb3 stays empty.
    EXPECT_EQ(t.dir.read("betweenpq.txt"), "\r\r\n");
    EXPECT_EQ(t.rtb3.text(), u"");
    // The caption is left as it was, and rtb1 stays visible.
    EXPECT_EQ(t.f.Me.Caption, caption);
    EXPECT_TRUE(t.rtb1.visible());
}

TEST(MacList, EmptySourceAsksToOpenTheFileAgainAndSearchesThePreviousText) {
    TestForm t;
    ASSERT_TRUE(extract(t, "SN1\t00-01\r\n"));
    // The queued Ok answers the message box that the empty source brings up.
    t.dialogs.answers.push_back(ports::Answer::Ok);
    ASSERT_TRUE(extract(t, ""));
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.dialogs.shown[0].text, u"请再打开文件！");
    EXPECT_EQ(t.dialogs.shown[0].title, ports::kDefaultTitle);
    // After the empty file, the rows still come from the text of the earlier extraction.
    EXPECT_EQ(rows(t), std::vector<std::u16string>{u"sn1\t00-01"});
}

TEST(MacList, MissingSourceLoadsNoList) {
    TestForm t;
    ASSERT_TRUE(extract(t, "SN1\t00-01\r\n"));
    // The source is removed after a successful load, to show that a failure also drops the earlier
    // list.
    std::filesystem::remove(t.dir.path() / "MACautro.txt");
    t.dialogs.answers.push_back(ports::Answer::Ok);
    EXPECT_FALSE(tools::query1(t.f, u"00"));
    EXPECT_EQ(t.f.lmc, 0);
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_NE(t.dialogs.shown[0].text.find(u"MACautro.txt"), std::u16string::npos);
}

TEST(MacList, ListingThatCannotBeWrittenLoadsNoList) {
    TestForm t;
    // A directory under the listing's name makes writing it fail.
    std::filesystem::create_directory(t.dir.path() / "betweenpq.txt"); // not a writable file
    t.dialogs.answers.push_back(ports::Answer::Ok);
    EXPECT_FALSE(extract(t, "SN1\t00-01\r\n"));
    EXPECT_EQ(t.f.lmc, 0);
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_NE(t.dialogs.shown[0].text.find(u"betweenpq.txt"), std::u16string::npos);
}

// Builds count lines, each with its own serial and address, so none is merged as a repeat.
std::string distinctRows(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += "SN" + std::to_string(i) + "\t00-" + std::to_string(i) + "\r\n";
    return s;
}

// 3000 distinct rows fit; 3001 are refused with the oversize message and lmc is reset to 0.
TEST(MacList, MoreDistinctRowsThanTheTablesHoldLoadNoList) {
    TestForm t;
    ASSERT_TRUE(extract(t, distinctRows(3000)));
    EXPECT_EQ(t.f.lmc, 3000);
    EXPECT_EQ(t.f.macfieldValue(2999, 1), u"sn2999");

    t.dialogs.answers.push_back(ports::Answer::Ok);
    EXPECT_FALSE(extract(t, distinctRows(3001)));
    EXPECT_EQ(t.f.lmc, 0);
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.dialogs.shown[0].text, kOversize);
}

// 70010 alternating lines give 70010 key hits. The one-line list that follows must show only its
// own row, with no hit from the longer run left over.
TEST(MacList, OccurrencesOfAnEarlierLongerRunTakeNoPart) {
    TestForm t;
    std::string many;
    for (int i = 0; i < 70010; ++i)
        many += i % 2 ? "SN9\t00-99\r\n" : "SN8\t00-88\r\n";
    ASSERT_TRUE(extract(t, many));
    EXPECT_EQ(rows(t), (std::vector<std::u16string>{u"sn8\t00-88", u"sn9\t00-99"}));
    ASSERT_TRUE(extract(t, "SN1\t00-11\r\n"));
    EXPECT_EQ(rows(t), std::vector<std::u16string>{u"sn1\t00-11"});
}

// 100001 copies of one line fit as a single row; one more copy is refused.
TEST(MacList, MoreOccurrencesThanTheTableHoldsLoadNoList) {
    TestForm t;
    std::string same;
    for (int i = 0; i < 100001; ++i)
        same += "SN1\t00-01\r\n";
    ASSERT_TRUE(extract(t, same));
    EXPECT_EQ(t.f.lmc, 1);

    t.dialogs.answers.push_back(ports::Answer::Ok);
    EXPECT_FALSE(extract(t, same + "SN1\t00-01\r\n"));
    EXPECT_EQ(t.f.lmc, 0);
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.dialogs.shown[0].text, kOversize);
}

// A lone LF or a lone CR each ends a line just as CRLF does.
TEST(MacList, LoneLfAndLoneCrEndLinesLikeCrLf) {
    TestForm t;
    ASSERT_TRUE(extract(t, "SN1\t00-01\nSN2\t00-02\rSN3\t00-03\r\n"));
    EXPECT_EQ(rows(t), (std::vector<std::u16string>{u"sn1\t00-01", u"sn2\t00-02", u"sn3\t00-03"}));
}

TEST(MacList, AFirstLineFullOfKeysFarFromItsEndIsRefusedNotHoarded) {
    TestForm t;
    // A thousand keys far from the end of a long first line: a thousand cut copies of it would take
    // 400 MB for a list that is no list.
    std::string line(200000, 'x');
    for (int i = 0; i < 1000; ++i)
        line += "a00";
    t.dialogs.answers.push_back(ports::Answer::Ok);
    EXPECT_FALSE(extract(t, line + "\r\n"));
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.dialogs.shown[0].text, kOversize);
}

// The line has 120 columns (SN, then c2 to c120); column 99 holds "c9900", and column 100 is
// neither stored nor listed.
TEST(MacList, ColumnsBeyondNinetyNineAreCountedButNotStored) {
    TestForm t;
    std::string line = "SN";
    for (int k = 2; k <= 120; ++k)
        line += "\tc" + std::to_string(k) + "00";
    ASSERT_TRUE(extract(t, line + "\r\n"));
    EXPECT_EQ(t.f.macfieldValue(0, 99), u"c9900");
    EXPECT_EQ(t.f.macfieldValue(0, 100), u"");
    EXPECT_EQ(t.dir.read("betweenpq.txt").find("sug(0,100)"), std::string::npos);
}

// The pool's list import takes its rows from the same rules: for any list both give the same serial number
// and address per row, in the same order.
TEST(MacList, ImportRowsAreTheRowsMacModeExtracts) {
    // The sources mix repeats, bars and TABs, empty columns, lone LF and CR, a final line with no
    // line end, and long first and later lines.
    const std::vector<std::string> sources = {
        "SN1\t00-aa\r\nSN2\t00-bb\r\nSN1\t00-aa\r\nSN3\t00-cc\r\n",
        "Serial\tMAC\r\nAB12|00-1A-2B-3C-4D-5E\r\nab13\t\t00-1a-2b-3c-4d-5f\nsolo00\rx\t00:11:22:33:44:"
        "55\tmore",
        "first line 00 " + std::string(800, 'y') + "\r\nfar 00" + std::string(800, 'z') +
            "\r\nSN9\t00-99\r\n",
    };
    for (const auto &source : sources) {
        TestForm t;
        ASSERT_TRUE(extract(t, source));
        const auto imported = tools::extractMacList(u16(source));
        ASSERT_EQ(imported.size(), static_cast<std::size_t>(t.f.lmc)) << source;
        for (int r = 0; r < t.f.lmc; ++r) {
            EXPECT_EQ(imported[static_cast<std::size_t>(r)].serial, t.f.macfieldValue(r, 1)) << r;
            EXPECT_EQ(imported[static_cast<std::size_t>(r)].mac, t.f.macfieldValue(r, 2)) << r;
        }
    }
}

// 5000 distinct rows are all returned, more than the 3000 the form accepts.
TEST(MacList, ImportIsNotBoundByTheWindowsTables) {
    EXPECT_EQ(tools::extractMacList(u16(distinctRows(5000))).size(), 5000u);
}

} // namespace

namespace {

// The address shape MAC writing sends: six pairs of hexadecimal digits in either case, joined all by "-" or
// all by ":".
TEST(MacAddress, IsSixPairsOfHexDigitsJoinedByOneSeparator) {
    for (const char16_t *yes :
         {u"00-1a-2b-3c-4d-5e", u"00:1A:2B:3C:4D:5E", u"aA-bB-cC-dD-eE-fF", u"99-99-99-99-99-99"})
        EXPECT_TRUE(tools::isMacAddress(yes)) << fakes::u8(yes);
    // The rejects cover wrong group widths, a trailing or leading separator, a non-hex letter,
    // mixed or other separators, no separators, and a fullwidth letter.
    for (const char16_t *no : {u"", u"00-1a-2b-3c-4d-5", u"00-1a-2b-3c-4d-5e-", u"00-1a-2b-3c-4d-5G",
                               u"00-1a:2b-3c-4d-5e", u"00_1a_2b_3c_4d_5e", u"001a2b3c4d5e",
                               u"0-01a-2b-3c-4d-5e", u"00-1a-2b-3c-4d-5\uFF45", u"-00-1a-2b-3c-4d-5"})
        EXPECT_FALSE(tools::isMacAddress(no)) << fakes::u8(no);
}

} // namespace
