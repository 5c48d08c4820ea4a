/*
 * Tests how Form_Resize places the window's controls and paints the banner. Resized writes
 * top1.jpg into the program folder before loading. Its resize sets Me.Width and Me.Height, then
 * calls Form_Resize. The banner is painted during the resize and painted once more when Timer6
 * fires, which then switches Timer6 off.
 */
#include "app/layout.h"
#include "fakes/fakes.h"

#include <gtest/gtest.h>

using fakes::TestForm;

namespace {

// Gives a form control's rectangle in the same Rect form the pane fakes report through geometry().
ports::Rect rectOf(const app::Control &c) {
    return c.rect();
}

// A loaded window whose program folder holds the banner.
struct Resized : TestForm {
    Resized() {
        // The picture must exist before load so that every later resize finds it.
        dir.write("top1.jpg", "picture");
        load();
    }
    void resize(double W, double H) {
        f.Me.Width = W;
        f.Me.Height = H;
        app::Form_Resize(f);
    }
};

// At 15000 × 9000 the pane is W/20 from the left, 0.85W wide and 0.8H high. Its top, like
// Label1's, is H/10 − 250 = 650. Text1's left is 15000 − 979.2.
TEST(Layout, PlacesEveryControlForAWindowOf15000By9000) {
    Resized t;
    t.f.goodgirl = 3;
    t.rtb1.setText(u"abcdef");
    t.resize(15000, 9000);

    EXPECT_EQ(t.rtb1.geometry(), (ports::Rect{750, 650, 12750, 7200}));
    EXPECT_EQ(t.rtb3.geometry(), (ports::Rect{750, 650, 12000, 7200}));
    EXPECT_EQ(rectOf(t.f.Label1), (ports::Rect{1500, 650, 12000, 7200}));
    EXPECT_DOUBLE_EQ(t.f.Text1.Left, 14020.8);
    // The right-hand column: each at 1.6 of its own width from the edge, Option2 by Option1(2)'s width, the
    // timed-input button under Option1(2)'s left edge; the tops keep their design-time order.
    EXPECT_DOUBLE_EQ(t.f.Option1[0].Left, 14020.8);
    EXPECT_DOUBLE_EQ(t.f.Option1[1].Left, 14020.8);
    EXPECT_DOUBLE_EQ(t.f.Option1[2].Left, 14020.8);
    EXPECT_DOUBLE_EQ(t.f.Option2.Left, 14020.8);
    EXPECT_DOUBLE_EQ(t.f.Option1[3].Left, 14020.8);
    EXPECT_EQ(t.f.Option1[3].Top, 960);
    EXPECT_EQ(t.f.Option2.Top, 6120);
    // The renderer restarts at Label1's corner, the pane's caret goes to the insertion point.
    EXPECT_EQ(t.f.zuobiaox, 1500);
    EXPECT_EQ(t.f.zuobiaoy, 650);
    // The pane's caret follows goodgirl, here 3.
    EXPECT_EQ(t.rtb1.selStart(), 3U);
    EXPECT_FALSE(t.f.Label2.Visible);
}

// 1280 is 1.6 × 800, Option1(2)'s width. Option2 (500 wide) and Option1(3) (372 wide) take that
// same left.
TEST(Layout, ColumnFollowsEachControlsOwnWidthAndOption2TakesOption1Twos) {
    Resized t;
    t.f.Option1[3].Width = 372;
    t.f.Option1[2].Width = 800;
    t.f.Option2.Width = 500;
    t.resize(15000, 9000);
    EXPECT_DOUBLE_EQ(t.f.Option1[2].Left, 15000 - 1280);
    EXPECT_DOUBLE_EQ(t.f.Option2.Left, 15000 - 1280);
    EXPECT_DOUBLE_EQ(t.f.Option1[3].Left, 15000 - 1280);
}

// The pane's geometry is updated while it is hidden: 20000 / 20 = 1000 left and 12000 / 10 − 250 =
// 950 top. The script is cut again into three pieces, and the LF stays at the front of "\nflash".
TEST(Layout, HiddenPaneStillMovesAndTheScriptIsCutAgain) {
    Resized t;
    ASSERT_FALSE(t.rtb1.visible());
    t.f.bstring = u"boot\r\nflash\r\n";
    t.f.scn = 0;
    t.resize(20000, 12000);
    EXPECT_EQ(t.rtb1.geometry(), (ports::Rect{1000, 950, 17000, 9600}));
    EXPECT_FALSE(t.rtb1.visible());
    EXPECT_EQ(t.f.scn, 3);
    EXPECT_EQ(t.f.bsline[2], u"\nflash");
}

// Places are not clamped. The top is 400 / 10 − 250 = −210, and Text1's left is 600 − 979.2.
TEST(Layout, VerySmallWindowKeepsNegativePlaces) {
    Resized t;
    t.resize(600, 400);
    EXPECT_DOUBLE_EQ(t.f.Label1.Top, (400 - 320 - 500) / 2.0);
    EXPECT_DOUBLE_EQ(t.f.Text1.Left, 600 - 979.2);
    EXPECT_LT(t.rtb1.geometry().top, 0);
}

// Each resize paints the picture at once, and the second paint fills the whole screen, 1920 × 1080
// times 15. Timer6 adds just one more paint however many resizes came before it, and it ends
// disabled. Image1 gets the screen's width but stays hidden.
TEST(Banner, PaintedAtOnceAndOnceMoreByTimer6ScaledToTheScreen) {
    Resized t;
    t.surface.painted.clear();
    t.surface.paintedRects.clear();
    t.resize(15000, 9000);
    t.resize(16000, 9500); // two resizes before the tick: one tick
    ASSERT_EQ(t.surface.painted.size(), 2U);
    EXPECT_EQ(t.surface.painted[0], t.folder.path(u"\\top1.jpg"));
    const ports::Rect screen{0, 0, 1920 * 15, 1080 * 15};
    EXPECT_EQ(t.surface.paintedRects[1], screen);
    EXPECT_TRUE(t.timers.enabled(ports::TimerId::Timer6));
    EXPECT_EQ(t.f.Image1.Width, screen.width);
    EXPECT_FALSE(t.f.Image1.Visible);

    app::Timer6_Timer(t.f);
    EXPECT_EQ(t.surface.painted.size(), 3U);
    EXPECT_EQ(t.surface.paintedRects[2], screen);
    EXPECT_FALSE(t.timers.enabled(ports::TimerId::Timer6));
}

// Without top1.jpg nothing is painted and no dialog appears, yet Label1 is still placed and Timer6
// still ends disabled.
TEST(Banner, MissingPictureIsSkippedAndTheLayoutCompletes) {
    TestForm t;
    t.load();
    t.f.Me.Width = 15000;
    t.f.Me.Height = 9000;
    app::Form_Resize(t.f);
    app::Timer6_Timer(t.f);
    EXPECT_TRUE(t.surface.painted.empty());
    EXPECT_TRUE(t.dialogs.shown.empty());
    EXPECT_EQ(t.f.Label1.Left, 1500);
    EXPECT_FALSE(t.timers.enabled(ports::TimerId::Timer6));
}

} // namespace
