#include "fakes/fakes.h"
#include "input/printboy.h"

#include <gtest/gtest.h>

namespace {

class Printboy : public ::testing::Test {
protected:
    void SetUp() override {
        t.load();
        // A small text area: 1000 twips wide, 700 high; characters 200 wide, so 4 fit on a line
        // (each advances the pen by 218).
        t.f.Label1.Left = 100, t.f.Label1.Top = 50, t.f.Label1.Width = 1000, t.f.Label1.Height = 700;
        input::penToCorner(t.f);
    }
    fakes::TestForm t;
};

TEST_F(Printboy, DrawsEachCharacterAndAdvancesByItsWidthPlusTheGap) {
    input::printboy(t.f, u"ab");
    ASSERT_EQ(t.surface.drawn.size(), 2u);
    EXPECT_EQ(t.surface.drawn[0].x, 100);
    EXPECT_EQ(t.surface.drawn[0].y, 50);
    EXPECT_EQ(t.surface.drawn[1].x, 318);
    EXPECT_EQ(t.f.zuobiaox, 536);
}

TEST_F(Printboy, LineBreakCharacterStartsTheNextLineAndIsPrintedThere) {
    input::printboy(t.f, u"a\rb\n");
    ASSERT_EQ(t.surface.drawn.size(), 4u);
    EXPECT_EQ(t.surface.drawn[1].text, u"\r");
    EXPECT_EQ(t.surface.drawn[1].x, 100);
    EXPECT_EQ(t.surface.drawn[1].y, 400);
    EXPECT_EQ(t.surface.drawn[2].x, 100); // the pen did not advance for the CR
    // LF is an ordinary character while the line break is CR.
    EXPECT_EQ(t.surface.drawn[3].x, 318);
    EXPECT_EQ(t.f.zuobiaoy, 400);

    t.f.ufo = u"\n";
    input::printboy(t.f, u"\r\n");
    EXPECT_EQ(t.surface.drawn[4].y, 400); // CR drawn on the current line
    EXPECT_EQ(t.surface.drawn[5].y, 750); // LF starts the next one
}

TEST_F(Printboy, CharacterPassingTheRightEdgeIsDrawnThenThePenWraps) {
    input::printboy(t.f, u"abcde");
    // x: 100, 318, 536, 754 (right edge 954 plus gap passes 1100? 972 < 1100), then 972 -> drawn, pen 1190
    // wraps.
    ASSERT_EQ(t.surface.drawn.size(), 5u);
    EXPECT_EQ(t.surface.drawn[4].x, 972);
    EXPECT_EQ(t.surface.drawn[4].y, 50);
    EXPECT_EQ(t.f.zuobiaox, 100);
    EXPECT_EQ(t.f.zuobiaoy, 400);
}

TEST_F(Printboy, WrapLeftOverFromAnEarlierCallIsAppliedFirst) {
    t.f.zuobiaox = 1200;
    input::printboy(t.f, u"x");
    EXPECT_EQ(t.surface.drawn[0].x, 100);
    EXPECT_EQ(t.surface.drawn[0].y, 400);
}

struct PageCase {
    const char *label;
    bool dochang, ctrlb;
    std::string log;
    std::u16string captionAfter;
};

class PrintboyPages : public Printboy, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PrintboyPages, FullPageIsClearedLoggedAndEmptiedAsTheModeSays) {
    const auto &c = GetParam();
    t.f.dochang = c.dochang;
    t.f.ctrlb = c.ctrlb;
    t.f.Label2.Caption = u"page one";
    input::printboy(t.f, u"\r\r\r"); // pen at 50 + 3 × 350 = 1100 > 750: below the area
    const int clsBefore = t.surface.clsCount;
    const double before = t.clock.now();
    input::printboy(t.f, u"z");
    EXPECT_EQ(t.surface.clsCount, clsBefore + 1);
    EXPECT_NEAR(t.clock.now() - before, 0.02, 1e-9); // the page pause
    ASSERT_EQ(t.surface.drawn.size(), 1u);
    EXPECT_EQ(t.surface.drawn[0].x, 100);
    EXPECT_EQ(t.surface.drawn[0].y, 50);
    ASSERT_TRUE(t.f.folder.flushLog());
    EXPECT_EQ(t.dir.read("110.txt"), c.log);
    EXPECT_EQ(t.f.Label2.Caption, c.captionAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrintboyPages,
                         ::testing::Values(PageCase{"ManualControl", true, false, "\r\npage one\r\n", u""},
                                           PageCase{"MachineControl", true, true, "\r\npage one\r\n",
                                                    u"page one"},
                                           PageCase{"LoggingOff", false, false, "\r\n", u"page one"}),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_F(Printboy, MachineControlLogsEachPagesTextOnceThoughThePageTextKeepsGrowing) {
    t.f.ctrlb = true;
    auto nextPage = [&](std::u16string_view batch) {
        t.f.Label2.Caption += batch; // as a batch of machine control is shown
        input::printboy(t.f, u"\r\r\r");
        input::printboy(t.f, u"z");
    };
    nextPage(u"page one");
    nextPage(u", two");
    nextPage(u", three");
    EXPECT_EQ(t.f.Label2.Caption, u"page one, two, three");
    ASSERT_TRUE(t.f.folder.flushLog());
    EXPECT_EQ(t.dir.read("110.txt"), "\r\npage one\r\n, two\r\n, three\r\n");
    // A page text replaced as a whole is logged whole.
    input::setPageText(t.f, u"fresh");
    nextPage(u"");
    ASSERT_TRUE(t.f.folder.flushLog());
    EXPECT_EQ(t.dir.read("110.txt"), "\r\npage one\r\n, two\r\n, three\r\nfresh\r\n");
}

TEST_F(Printboy, LongTextInOneCallRunsBelowTheAreaAndTheNextCallPages) {
    input::printboy(t.f, u"\r\r\r\rab");
    EXPECT_EQ(t.surface.clsCount, 0);
    EXPECT_EQ(t.surface.drawn.back().y, 1450);
    input::printboy(t.f, u"c");
    EXPECT_EQ(t.surface.clsCount, 1);
}

TEST_F(Printboy, UnwritablePageLogIsToldOnceAndDrawingGoesOn) {
    std::filesystem::remove(t.dir.path() / "110.txt");
    std::filesystem::create_directory(t.dir.path() / "110.txt");
    t.dialogs.answers.push_back(ports::Answer::Ok);
    for (int page = 0; page < 3; ++page) {
        input::printboy(t.f, u"\r\r\r");
        input::printboy(t.f, u"x");
    }
    EXPECT_EQ(t.dialogs.shown.size(), 1u);
    EXPECT_EQ(t.surface.drawn.back().text, u"x");
}

// The page log gathers pages and writes them in pieces; whoever looks at the file through the folder, and
// the file itself after a flush, a large piece or the end, sees every page in order.
TEST(PageLog, GatheredPagesReachTheFileInOrderBeforeAnyOtherUseOfTheFolder) {
    fakes::TempFolder dir;
    dir.write("110.txt", "\r\n");
    dir.write("other.txt", "");
    {
        ports::AppFolder folder(dir.path());
        ASSERT_TRUE(folder.append(u"/110.txt", u"page one\r\n", false));
        EXPECT_TRUE(folder.logPending());
        EXPECT_EQ(folder.read(u"/110.txt"), std::u16string(u"\r\npage one\r\n"));
        ASSERT_TRUE(folder.append(u"/110.txt", u"page two\r\n", false));
        ASSERT_TRUE(folder.append(u"other.txt", u"record\r\n")); // a durable record flushes the log first
        EXPECT_EQ(dir.read("110.txt"), "\r\npage one\r\npage two\r\n");
        ASSERT_TRUE(folder.append(u"/110.txt", u"stale page\r\n", false));
        ASSERT_TRUE(folder.rewrite(u"/110.txt", u"\r\n")); // a restarted log holds nothing from before
        EXPECT_EQ(dir.read("110.txt"), "\r\n");
        // A large piece goes out without being asked for.
        const std::u16string page(1000, u'x');
        for (int i = 0; i < 80; ++i)
            ASSERT_TRUE(folder.append(u"/110.txt", page, false));
        EXPECT_GE(dir.read("110.txt").size(), 64000u);
        ASSERT_TRUE(folder.append(u"/110.txt", u"last", false));
    }
    const std::string log = dir.read("110.txt");
    EXPECT_EQ(log.size(), 2u + 80000u + 4u);
    EXPECT_EQ(log.substr(log.size() - 4), "last"); // the end of the program writes what is left
}

} // namespace
