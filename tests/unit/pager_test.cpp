#include "fakes/fakes.h"
#include "input/pager.h"
#include "legacy/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fakes::TestForm;

namespace {

constexpr int kLeft = 1, kRight = 2, kMiddle = 4, kCtrl = 2;

// A form console whose page log holds lines named by their slot: the log "1" .. "count-1" and the current
// page "count", so N = count + 1. Label1 is 4000 twips high: P = 10.
struct Paged : TestForm {
    explicit Paged(int count) {
        load();
        f.Label1.Height = 4000;
        std::string log;
        for (int k = 1; k < count; ++k)
            log += std::to_string(k) + (k + 1 < count ? "\r" : "");
        dir.write("110.txt", log);
        f.Label2.Caption = fakes::u16(std::to_string(count));
    }
    void click(int button, int shift = kCtrl) { input::Label1_MouseDown(f, button, shift); }
    // The lines on the surface now, by name; an empty slot shows as "".
    std::vector<std::string> shown() const {
        std::vector<std::string> lines;
        std::string cur;
        for (char16_t c : surface.text()) {
            if (c == legacy::CR) {
                lines.push_back(cur);
                cur.clear();
            } else {
                cur += static_cast<char>(c);
            }
        }
        return lines;
    }
};

// The names of slots a..b when the lines are 1..n.
std::vector<std::string> slots(int a, int b, int n) {
    std::vector<std::string> v;
    for (int k = a; k <= b; ++k)
        v.push_back(k >= 1 && k <= n ? std::to_string(k) : "");
    return v;
}

TEST(Pager, PlainClickRereadsTheLogTurnsLoggingOffAndDrawsNothing) {
    Paged t(24);
    t.f.tsline[500] = u"stale";
    t.f.dochang = true;
    t.surface.print(0, 0, u"page");
    t.click(kLeft, 0);
    EXPECT_EQ(t.f.tscn, 25);
    EXPECT_EQ(t.f.tsline[24], u"24");
    EXPECT_EQ(t.f.tsline[500], u"");
    EXPECT_FALSE(t.f.dochang);
    EXPECT_EQ(t.surface.text(), u"page");
    EXPECT_EQ(t.surface.clsCount, 0);
    EXPECT_EQ(t.f.tn, 1);
    // Ctrl with Shift is not the paging chord either.
    t.click(kMiddle, kCtrl | 1);
    EXPECT_EQ(t.surface.text(), u"page");
}

struct MiddleCase {
    int lines;
    int from, to;
};

class PagerNewest : public ::testing::TestWithParam<MiddleCase> {};

// Ctrl + middle: the newest P + 1 lines, the last being the empty slot N; fewer lines than a page start at
// line 1, exactly a page starts at the empty slot 0. Page logging resumes.
TEST_P(PagerNewest, ShowsTheNewestPage) {
    const auto c = GetParam();
    Paged t(c.lines);
    t.f.tn = 4;
    t.click(kMiddle);
    EXPECT_EQ(t.shown(), slots(c.from, c.to, c.lines));
    EXPECT_EQ(t.f.tn, 1);
    EXPECT_TRUE(t.f.dochang);
}

INSTANTIATE_TEST_SUITE_P(Cases, PagerNewest,
                         ::testing::Values(MiddleCase{24, 15, 25}, // P = 10: N - 10 .. N
                                           MiddleCase{5, 1, 11},   // N < P
                                           MiddleCase{9, 0, 10})); // N = P

TEST(Pager, CtrlLeftWalksBackAPagePerClickToTheOldestPartialPage) {
    Paged t(24); // N = 25, rem = 5
    t.f.zuobiaox = t.f.zuobiaoy = 99999;
    t.click(kLeft);
    EXPECT_EQ(t.shown(), slots(15, 25, 24));
    // Drawn from Label1's corner, a line of 350 twips each.
    EXPECT_EQ(t.surface.drawn.front().x, t.f.Label1.Left);
    EXPECT_EQ(t.surface.drawn.front().y, t.f.Label1.Top);
    EXPECT_EQ(t.surface.drawn.back().y, t.f.Label1.Top + 11 * 350);
    t.click(kLeft);
    EXPECT_EQ(t.shown(), slots(5, 15, 24));
    t.click(kLeft);
    EXPECT_EQ(t.shown(), slots(1, 5, 24));
    EXPECT_FALSE(t.f.dochang);
    const int cleared = t.surface.clsCount;
    t.click(kLeft); // past the oldest: nothing drawn, the surface keeps the oldest page
    EXPECT_EQ(t.shown(), slots(1, 5, 24));
    EXPECT_EQ(t.surface.clsCount, cleared);
    EXPECT_EQ(t.f.tn, 5);
    t.click(kRight); // from past the oldest, back to the page from line 1
    EXPECT_EQ(t.shown(), slots(1, 11, 24));
}

TEST(Pager, LeftThenRightShowsTheSamePageAndRightPastTheNewestStaysThere) {
    Paged t(40); // N = 41
    t.click(kLeft);
    t.click(kLeft);
    EXPECT_EQ(t.shown(), slots(21, 31, 40));
    t.click(kRight);
    EXPECT_EQ(t.shown(), slots(21, 31, 40));
    t.click(kRight);
    EXPECT_EQ(t.shown(), slots(31, 41, 40));
    t.click(kRight); // the counter reached 0: the newest page again, not a blank one
    EXPECT_EQ(t.shown(), slots(31, 41, 40));
    EXPECT_EQ(t.f.tn, 1);
    t.click(kLeft);
    EXPECT_EQ(t.shown(), slots(31, 41, 40));
    t.click(kLeft);
    EXPECT_EQ(t.shown(), slots(21, 31, 40));
    EXPECT_FALSE(t.f.dochang);
}

TEST(Pager, TextAreaLowerThanALineHasNoPages) {
    Paged t(24);
    t.f.Label1.Height = 399;
    for (int button : {kLeft, kRight, kMiddle})
        t.click(button);
    EXPECT_TRUE(t.surface.drawn.empty());
    EXPECT_EQ(t.surface.clsCount, 0);
    EXPECT_EQ(t.f.tscn, 25);
}

TEST(Pager, NewestPageOfAFullTableEndsWithAnEmptyLine) {
    const int total = app::Module1::kTsline + 150;
    Paged t(total);
    t.click(kMiddle);
    // The table keeps the newest 102400 lines: slot k holds line k + 150, and the page reaches one slot past
    // it.
    std::vector<std::string> want;
    for (int k = total - 9; k <= total; ++k)
        want.push_back(std::to_string(k));
    want.push_back("");
    EXPECT_EQ(t.shown(), want);
    t.click(kLeft);
    t.click(kLeft);
    EXPECT_EQ(t.shown().front(), std::to_string(total - 19));
}

TEST(Pager, ShorterLogAfterALongOneShowsNoLeftOverLine) {
    Paged t(20000);
    t.click(kMiddle);
    Paged shorter(15000);
    t.dir.write("110.txt", shorter.dir.read("110.txt"));
    t.f.Label2.Caption = u"15000";
    t.click(kMiddle);
    EXPECT_EQ(t.shown(), slots(14991, 15001, 15000));
}

} // namespace

namespace {

// The pager reads the page log, which first takes the pages gathered for it; a log that cannot take them
// (a full disk) is told, not swallowed.
TEST(PagerLog, PagesThatCannotBeWrittenWhenThePagerReadsAreToldOnce) {
    TestForm t;
    t.load();
    std::filesystem::remove(t.dir.path() / "110.txt");
    std::filesystem::create_symlink("/dev/full", t.dir.path() / "110.txt");
    ASSERT_TRUE(t.f.folder.append(u"/110.txt", u"a page\r\n", false)); // gathered, not yet written
    t.dialogs.answers.push_back(ports::Answer::Ok);
    input::Label1_MouseDown(t.f, kLeft, kCtrl);
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_NE(t.dialogs.shown[0].text.find(u"110.txt"), std::u16string::npos);
    input::Label1_MouseDown(t.f, kLeft, kCtrl);
    EXPECT_EQ(t.dialogs.shown.size(), 1u);
}

// A page log that failed while the folder wrote it on its own account (before another file was used) is
// told by the next flush.
TEST(PagerLog, AFailedWriteOfThePageLogIsKeptUntilTheNextFlushTellsIt) {
    fakes::TempFolder dir;
    std::filesystem::create_symlink("/dev/full", dir.path() / "110.txt");
    ports::AppFolder folder(dir.path());
    ASSERT_TRUE(folder.append(u"/110.txt", u"a page\r\n", false));
    ASSERT_TRUE(folder.rewrite(u"/other.txt", u"x")); // the log goes out first, and fails
    EXPECT_TRUE(folder.logPending());                 // nothing left to write, but a failure to tell
    EXPECT_FALSE(folder.flushLog());
    EXPECT_TRUE(folder.flushLog()); // told once
    EXPECT_FALSE(folder.logPending());
}

} // namespace
