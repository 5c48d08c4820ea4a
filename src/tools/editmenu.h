// The edit menu mMain ("&Edit") with its items mEdit(0..5), opened as the terminal pane's context menu, and
// the mouse in the terminal pane: a selection goes to an empty clipboard, and from then on the menu's paste
// types the clipboard into the command line.
#pragma once

#include "app/Form1.h"

#include <array>

namespace tools {

// The text control that has the focus (a text box or a rich text box), with the edit commands the menu
// sends it. A control that does not take a command (a read-only pane for cut, paste and delete) ignores it.
class EditTarget {
public:
    virtual ~EditTarget() = default;
    virtual bool canUndo() const = 0;
    virtual int selLength() const = 0;
    virtual void undo() = 0;
    virtual void cut() = 0;
    virtual void copy() = 0;
    virtual void paste() = 0;
    virtual void clearSelection() = 0; // delete the selection
};

struct MenuItem {
    app::Text Caption;
    app::Text Shortcut; // shown beside the caption; the keys keep their console meanings
    bool Enabled = true;
};
using EditMenuItems = std::array<MenuItem, 6>;

inline constexpr int kUndo = 0, kSeparator = 1, kCut = 2, kCopy = 3, kPaste = 4, kDelete = 5;

// The items: "&撤销" Ctrl+Z, "-", "&剪切" Ctrl+X, "&复制" Ctrl+C, "&粘贴" Ctrl+V, "&删除" Del.
EditMenuItems designedEditMenu();

// The menu opens (Index 1, the only one): enables the items for the focused control; `target` is null when
// the focus is on no text control.
void mMain_Click(app::Form1 &f, int Index, EditMenuItems &mEdit, const EditTarget *target);
// An item was chosen.
void mEdit_Click(app::Form1 &f, int Index, EditTarget *target);
// Button 1 released alone in the terminal pane: the selection goes to an empty clipboard and sets clip.
void RichTextBox1_MouseUp(app::Form1 &f, int Button, int Shift);
// The paste while clip is set: the clipboard's text is typed into the command line (and shown), to go out
// with the next Enter. What does not fit in keyline is left out, with one beep.
void pasteIntoCommandLine(app::Form1 &f);

} // namespace tools
