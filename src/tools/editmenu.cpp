/*
 * Builds the edit menu, enables its items when it opens, and sends a chosen item to the focused
 * text control. A mouse-up in the terminal pane copies the selection into an empty clipboard and
 * sets clip. While clip is set, Paste types the clipboard into the command line instead of the
 * focused control. That paste then empties the clipboard, so the next mouse-up can copy again.
 */
#include "tools/editmenu.h"

#include "app/portwatch.h"
#include "input/printboy.h"

#include <algorithm>

namespace tools {

EditMenuItems designedEditMenu() {
    return {{{u"&撤销", u"Ctrl+Z"},
             {u"-", u""},
             {u"&剪切", u"Ctrl+X"},
             {u"&复制", u"Ctrl+C"},
             {u"&粘贴", u"Ctrl+V"},
             {u"&删除", u"Del"}}};
}

// Only Index 1 opens the menu. Paste follows the clipboard, not the control, so it stays enabled
// when there is clipboard text.
void mMain_Click(app::Form1 &f, int Index, EditMenuItems &mEdit, const EditTarget *target) {
    if (Index != 1)
        return;
    if (target) {
        mEdit[kUndo].Enabled = target->canUndo();
        const bool selected = target->selLength() != 0;
        mEdit[kCut].Enabled = selected;
        mEdit[kCopy].Enabled = selected;
        mEdit[kDelete].Enabled = selected;
        mEdit[kPaste].Enabled = f.clipboard.hasText();
    } else {
        for (int i : {kUndo, kCut, kCopy, kPaste, kDelete})
            mEdit[static_cast<std::size_t>(i)].Enabled = false;
    }
}

void pasteIntoCommandLine(app::Form1 &f) {
    // Nothing is typed into the line while the port is closed: it would go out with an Enter once it is open.
    if (!f.MSComm1.PortOpen()) {
        app::refuseWhileClosed(f);
        return;
    }
    app::Text text = f.clipboard.text();
    // keyline holds slots 0..kKeyline; typing goes on from slot ib.
    const double freeSlots = std::max(0.0, static_cast<double>(app::Module1::kKeyline) + 1 - f.ib);
    if (static_cast<double>(text.size()) > freeSlots) {
        auto keep = static_cast<std::size_t>(freeSlots);
        // If the cut would end on a high surrogate, it is dropped too. The kept text may then be
        // one unit shorter than the free slots.
        if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
            --keep; // never half a character
        text.resize(keep);
        f.clipboard.beep();
    }
    f.RichTextBox1.setSelStart(f.goodgirl);
    f.RichTextBox1.insertAtCaret(text);
    input::setPageText(f, text);
    input::printboy(f, text);
    // Each UTF-16 unit takes one keyline slot, so a surrogate pair uses two.
    for (char16_t c : text) {
        f.keyline[static_cast<std::size_t>(f.ib)].assign(1, c);
        f.ib = f.ib + 1;
    }
    f.clipboard.clear();
}

void mEdit_Click(app::Form1 &f, int Index, EditTarget *target) {
    // The separator and indexes outside the items do nothing.
    if (Index == kSeparator || Index < kUndo || Index > kDelete)
        return;
    // This paste is checked before the target, so it works even with no focused control.
    if (Index == kPaste && f.clip) {
        pasteIntoCommandLine(f);
        return;
    }
    if (!target) {
        f.clipboard.beep();
        return;
    }
    switch (Index) {
    case kUndo:
        target->undo();
        break;
    case kCut:
        target->cut();
        break;
    case kCopy:
        target->copy();
        break;
    case kPaste:
        target->paste();
        break;
    case kDelete:
        target->clearSelection();
        break;
    default:
        break;
    }
}

void RichTextBox1_MouseUp(app::Form1 &f, int Button, int Shift) {
    if (Button != 1 || Shift != 0)
        return;
    // A clipboard that already holds text is kept: the selection is copied only into an empty one.
    if (!f.clipboard.text().empty())
        return;
    f.clip = true;
    f.clipboard.clear();
    f.clipboard.setText(f.RichTextBox1.selectedText());
}

} // namespace tools
