// The command history (Up, Down, a recalled Enter) and the Tab completion, in both consoles.
#pragma once

#include "app/Form1.h"

#include <string_view>

namespace input {

enum class Console { Form, Pane };

// The history store, given the line Enter assembled: a line of at least five characters before its CR that
// is not stored yet becomes the newest entry. A full table drops its oldest entry.
void storeHistory(app::Form1 &f, std::u16string_view line);
// Whether shtest equals a stored entry.
bool shangcb(const app::Form1 &f, std::u16string_view shtest);
// Enter while an entry is selected: sends cmdhist(cmdpos) instead of the typed line.
void recalledEnter(app::Form1 &f);
// Up (step -1) and Down (step +1): selects and shows an entry without sending it.
void historyMove(app::Form1 &f, int step, Console console);
// The entry at a cursor position; empty beyond the stored entries and beyond the table.
std::u16string_view historyEntry(const app::Form1 &f, int pos);
// Tab: sends the text typed after the prompt's "#" with two Tabs and a CR, and hides the echo.
void tabCompletion(app::Form1 &f, Console console);

} // namespace input
