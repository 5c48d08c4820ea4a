// Extraction of the MAC list from \MACautro.txt: every line that holds the key becomes a row (a repeated line
// counts once, at its last copy), each row is cut into columns at TAB and "|", and the rows are listed in
// RichTextBox3, \betweenp.txt and \betweenpq.txt.
#pragma once

#include "app/Form1.h"

namespace tools {

// Finds and de-duplicates the rows (macline, lmc). False when no list could be loaded: the source file is
// missing or unreadable, the rows do not fit the tables, or the listing cannot be written. The operator has
// been told why, and lmc is 0, so nothing is written from a partial list.
bool query1(app::Form1 &f, const app::Text &qqrs);
// Cuts the rows into columns (macfield) and lists them. False when the listing cannot be written (told, and
// lmc is 0).
bool devision1(app::Form1 &f);
void RichTextBox3_DblClick(app::Form1 &f);

// The most distinct rows the tables hold: row lmc (the empty one) is always stored as well.
constexpr int kMacRowsMax = app::Module1::kMacline;
// The columns of a row that are stored; columns after them are counted only.
constexpr int kMacColumnsStored = 99;

} // namespace tools
