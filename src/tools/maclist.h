// Extraction of the MAC list from \MACautro.txt: every line that holds the key becomes a row (a repeated line
// counts once, at its last copy), each row is cut into columns at TAB and "|", and the rows are listed in
// RichTextBox3, \betweenp.txt and \betweenpq.txt.
#pragma once

#include "app/Form1.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tools {

// Finds and de-duplicates the rows (macline, lmc). False when no list could be loaded: the source file is
// missing or unreadable, the rows do not fit the tables, or the listing cannot be written. The operator has
// been told why, and lmc is 0, so nothing is written from a partial list.
bool query1(app::Form1 &f, const app::Text &qqrs);
// Cuts the rows into columns (macfield) and lists them. False when the listing cannot be written (told, and
// lmc is 0).
bool devision1(app::Form1 &f);
void RichTextBox3_DblClick(app::Form1 &f);

// The extraction's rules on plain text, shared by MAC mode and the pool's list import.

// Every line end of a list file (CR LF, a lone LF, a lone CR) as CR LF.
app::Text withCrLf(std::u16string_view s);
// The line around every occurrence of the key in the text, in text order: the line that holds it, or in the
// first line everything up to its end; an occurrence whose line ends 720 or more characters after it is
// skipped, except in the first line, where the 720 characters from it are taken. False (with the lines found
// so far) when there are more than maxLines occurrences or their lines hold more than maxChars characters.
bool macListLines(std::u16string_view text, std::u16string_view key, std::vector<std::u16string_view> &lines,
                  std::size_t maxLines = SIZE_MAX, std::size_t maxChars = SIZE_MAX);
// Each distinct line survives once, at its last occurrence: every earlier copy becomes empty.
void dropEarlierCopies(std::vector<std::u16string_view> &lines);
// The columns of a row line (the row between two TABs): the text between each pair of neighbouring
// separators (TAB or "|"), column 1 first, empty where two separators touch.
void macColumns(std::u16string_view line, std::vector<std::u16string_view> &columns);

// One row of a list: column 1 (the switch's serial number) and column 2 (its MAC address), lower case.
struct MacListRow {
    app::Text serial;
    app::Text mac;
};
// The rows MAC mode would extract from a list file's content with the key, without the window's table
// limits.
std::vector<MacListRow> extractMacList(std::u16string_view content, std::u16string_view key = u"00");

// The largest MAC list read: far more than the 3000 rows the tables hold, with every column a bench keeps. A
// larger file is refused before it is read.
constexpr std::uintmax_t kMacListMaxBytes = 4 * 1024 * 1024;

// An address MAC writing may send: six pairs of hexadecimal digits (either case) joined by "-", or all by
// ":".
bool isMacAddress(std::u16string_view text);
// The address as addresses are compared: lower case, the groups joined by ":", whatever case and separator
// ("-" or ":") it was written with and whatever blanks surround it; nullopt when the text is no address.
std::optional<app::Text> macKey(std::u16string_view text);

// The most distinct rows the tables hold: row lmc (the empty one) is always stored as well.
constexpr int kMacRowsMax = app::Module1::kMacline;
// The columns of a row that are stored; columns after them are counted only.
constexpr int kMacColumnsStored = 99;

} // namespace tools
