/*
 * Tests the Edit menu of the terminal form. They check its designed captions and shortcuts, and
 * which items mMain_Click enables from the focused target's undo state, selection length and the
 * clipboard. They check how mEdit_Click hands each command to the focused EditTarget, or beeps
 * when there is none. When `clip` is set, a paste instead types the clipboard into the keyline
 * slots and the text box at `goodgirl`. A final test covers the copy of a selection on mouse
 * release. FakeTarget records commands by name, and TestForm supplies the fake clipboard, serial
 * port and form.
 */
#include "fakes/fakes.h"
#include "input/keyboard.h"
#include "tools/editmenu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using fakes::TestForm;
using namespace tools;

namespace {

// canUndo and selLength report the fields the test sets. Each command appends its name, with
// "delete" for clearSelection, so a test can compare exactly which commands ran.
struct FakeTarget : EditTarget {
    bool undoable = false;
    int selected = 0;
    std::vector<std::string> calls;
    bool canUndo() const override { return undoable; }
    int selLength() const override { return selected; }
    void undo() override { calls.push_back("undo"); }
    void cut() override { calls.push_back("cut"); }
    void copy() override { calls.push_back("copy"); }
    void paste() override { calls.push_back("paste"); }
    void clearSelection() override { calls.push_back("delete"); }
};

TEST(EditMenu, DesignedCaptionsAndShortcuts) {
    const auto m = designedEditMenu();
    // Index 1 is the separator "-", which has no shortcut.
    const std::vector<std::u16string> captions{u"&撤销", u"-", u"&剪切", u"&复制", u"&粘贴", u"&删除"};
    const std::vector<std::u16string> keys{u"Ctrl+Z", u"", u"Ctrl+X", u"Ctrl+C", u"Ctrl+V", u"Del"};
    for (std::size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].Caption, captions[i]);
        EXPECT_EQ(m[i].Shortcut, keys[i]);
    }
}

struct EnableCase {
    bool focusOnText;
    bool undoable;
    int selected;
    std::u16string clipboard;
    std::array<bool, 6> want; // the separator keeps what it had (false here)
};

class EditMenuOpens : public ::testing::TestWithParam<EnableCase> {};

TEST_P(EditMenuOpens, EnablesItemsForTheFocusedControl) {
    const auto c = GetParam();
    TestForm t;
    t.clipboard.content = c.clipboard;
    FakeTarget target;
    target.undoable = c.undoable;
    target.selected = c.selected;
    auto m = designedEditMenu();
    // The separator is set to false beforehand, so want[1] being false shows that opening the menu
    // leaves it untouched.
    m[kSeparator].Enabled = false;
    mMain_Click(t.f, 1, m, c.focusOnText ? &target : nullptr);
    for (std::size_t i = 0; i < m.size(); ++i)
        EXPECT_EQ(m[i].Enabled, c.want[i]) << "item " << i;
    // Opening the menu only reads the target's state; it never runs a command.
    EXPECT_TRUE(target.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EditMenuOpens,
    ::testing::Values(EnableCase{false, true, 4, u"x", {false, false, false, false, false, false}},
                      EnableCase{true, false, 0, u"", {false, false, false, false, false, false}},
                      EnableCase{true, true, 3, u"x", {true, false, true, true, true, true}},
                      EnableCase{true, false, 0, u"x", {false, false, false, false, true, false}},
                      EnableCase{true, true, 0, u"", {true, false, false, false, false, false}}));

TEST(EditMenu, ItemsSendTheirCommandToTheFocusedControlOrBeep) {
    const std::vector<std::pair<int, std::string>> items{
        {kUndo, "undo"}, {kCut, "cut"}, {kCopy, "copy"}, {kPaste, "paste"}, {kDelete, "delete"}};
    for (const auto &[index, command] : items) {
        // A fresh form on each pass keeps the beep count at exactly one for the call with a null
        // target.
        TestForm t;
        FakeTarget target;
        mEdit_Click(t.f, index, &target);
        EXPECT_EQ(target.calls, std::vector<std::string>{command});
        mEdit_Click(t.f, index, nullptr);
        EXPECT_EQ(t.clipboard.beeps, 1) << command;
    }
    TestForm t;
    FakeTarget target;
    // The separator neither runs a command nor beeps.
    mEdit_Click(t.f, kSeparator, &target);
    mEdit_Click(t.f, kSeparator, nullptr);
    EXPECT_TRUE(target.calls.empty());
    EXPECT_EQ(t.clipboard.beeps, 0);
}

TEST(EditMenu, CommandLinePasteTypesTheClipboardWithItsCrLfIntoTheLine) {
    TestForm t;
    t.load();
    t.rtb1.setText(u"0123456");
    // `goodgirl` is where the text goes in the box: with 3, the paste lands after "012".
    t.f.goodgirl = 3;
    t.f.keyline[0] = u"a";
    t.f.keyline[1] = u"b";
    // Slots 0 and 1 are taken, so slot 2 is next; each UTF-16 unit of "sh ver\r\n" takes one slot,
    // so `ib` goes from 2 to 10.
    t.f.ib = 2;
    t.f.clip = true;
    t.clipboard.content = u"sh ver\r\n";
    FakeTarget text1; // the focus may be anywhere, even on the port box
    // The target is not called: with `clip` set, the paste goes to the command line wherever the
    // focus is.
    mEdit_Click(t.f, kPaste, &text1);

    EXPECT_TRUE(text1.calls.empty());
    EXPECT_EQ(t.rtb1.text(), u"012sh ver\r\n3456");
    EXPECT_EQ(t.f.Label2.Caption, u"sh ver\r\n");
    EXPECT_EQ(t.f.ib, 10);
    const std::vector<std::u16string> want{u"a", u"b", u"s", u"h", u" ", u"v", u"e", u"r", u"\r", u"\n"};
    for (std::size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(t.f.keyline[k], want[k]) << "slot " << k;
    EXPECT_EQ(t.surface.text().substr(0, 6), u"sh ver");
    EXPECT_TRUE(t.serial.writes.empty()); // it goes out with the next Enter
    EXPECT_TRUE(t.clipboard.content.empty());

    // The paste item then opens disabled until text is on the clipboard again.
    auto m = designedEditMenu();
    // The paste emptied the clipboard, so the reopened menu disables paste.
    mMain_Click(t.f, 1, m, &text1);
    EXPECT_FALSE(m[kPaste].Enabled);
}

// While the port is closed the paste types nothing: what is typed then is never sent.
TEST(EditMenu, CommandLinePasteWhileThePortIsClosedTypesNothing) {
    TestForm t;
    t.load();
    t.f.MSComm1.setPortOpen(false);
    t.f.clip = true;
    t.clipboard.content = u"sh ver\r\n";
    mEdit_Click(t.f, kPaste, nullptr);
    EXPECT_EQ(t.f.ib, 0);
    EXPECT_TRUE(t.f.keyline[0].empty());
    EXPECT_EQ(t.rtb1.text(), u"");
    EXPECT_EQ(t.clipboard.beeps, 1);
    EXPECT_EQ(t.clipboard.content, u"sh ver\r\n");
    t.f.MSComm1.setPortOpen(true);
    // 13 is the carriage return. Only "\r" goes out on the wire, which shows the refused paste
    // queued nothing.
    int enter = 13;
    input::Form_KeyPress(t.f, enter);
    EXPECT_EQ(t.serial.wire(), u"\r");
}

TEST(EditMenu, CommandLinePasteTakesWhatFitsAndBeepsOnce) {
    TestForm t;
    t.load();
    t.f.clip = true;
    // The free slots run from kKeyline - 2 up to kKeyline itself, so "abc" fits and "def" is
    // dropped with a single beep.
    t.f.ib = app::Module1::kKeyline - 2; // three free slots
    t.clipboard.content = u"abcdef";
    mEdit_Click(t.f, kPaste, nullptr);
    EXPECT_EQ(t.f.ib, app::Module1::kKeyline + 1);
    EXPECT_EQ(t.f.keyline[app::Module1::kKeyline], u"c");
    EXPECT_EQ(t.rtb1.text(), u"abc");
    EXPECT_EQ(t.f.Label2.Caption, u"abc");
    EXPECT_EQ(t.clipboard.beeps, 1);

    t.clipboard.content = u"x"; // a full line takes nothing more
    mEdit_Click(t.f, kPaste, nullptr);
    EXPECT_EQ(t.f.ib, app::Module1::kKeyline + 1);
    EXPECT_EQ(t.rtb1.text(), u"abc");
    EXPECT_EQ(t.clipboard.beeps, 2);
}

TEST(EditMenu, CommandLinePasteNeverSplitsACharacter) {
    TestForm t;
    t.load();
    t.f.clip = true;
    t.f.ib = app::Module1::kKeyline; // one free slot
    // U+1F600 is two UTF-16 units; the one free slot takes neither half, and "z" after it is not
    // typed either.
    t.clipboard.content = u"\U0001F600z";
    mEdit_Click(t.f, kPaste, nullptr);
    EXPECT_EQ(t.f.ib, app::Module1::kKeyline);
    EXPECT_EQ(t.rtb1.text(), u"");
    EXPECT_EQ(t.clipboard.beeps, 1);
}

TEST(PaneMouse, LeftReleaseCopiesTheSelectionToAnEmptyClipboardOnly) {
    TestForm t;
    t.rtb1.setText(u"Switch# show version");
    // Offset 8, length 4 selects "show".
    t.rtb1.select(8, 4);
    // The calls with arguments (2, 0) and (1, 2) copy nothing; only the call with (1, 0) copies
    // the selection.
    tools::RichTextBox1_MouseUp(t.f, 2, 0);
    tools::RichTextBox1_MouseUp(t.f, 1, 2);
    EXPECT_FALSE(t.f.clip);
    EXPECT_TRUE(t.clipboard.content.empty());

    tools::RichTextBox1_MouseUp(t.f, 1, 0);
    EXPECT_TRUE(t.f.clip);
    EXPECT_EQ(t.clipboard.content, u"show");

    // "version" is selected, but the clipboard already holds text, so it keeps "show".
    t.rtb1.select(13, 7);
    tools::RichTextBox1_MouseUp(t.f, 1, 0);
    EXPECT_EQ(t.clipboard.content, u"show");
}

} // namespace
