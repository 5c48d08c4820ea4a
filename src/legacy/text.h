// The text rules the system was written in: 1-based positions, one element per character,
// and the number-to-text forms it shows and writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace legacy {

using Text = std::u16string;
using TextView = std::u16string_view;

constexpr char16_t CR = 13;
constexpr char16_t LF = 10;
inline const Text CRLF = u"\r\n";

// Chr(n) for a code below 65536.
inline Text chr(int code) {
    return Text(1, static_cast<char16_t>(code));
}

// Mid(s, start, len): start is 1-based; a start past the end gives "".
Text mid(TextView s, std::size_t start, std::size_t len = TextView::npos);
// InStr(s, sub): 1-based position of the first occurrence at or after `from`, 0 if none.
// An empty `sub` is found at `from` (as long as `from` lies within s).
std::size_t instr(TextView s, TextView sub, std::size_t from = 1);
// The first place at or after `from` (0-based) where `sub` stands in `s`, or npos: TextView::find, but a
// long text is searched in steps of up to the length of `sub` (a prompt looked for in a pane of a million
// characters costs a fraction of a pass over it).
std::size_t find(TextView s, TextView sub, std::size_t from = 0);
// lcase(s).rfind(sub) for a `sub` without capital letters, without the lower-case copy of `s`.
std::size_t rfindIgnoringCase(TextView s, TextView sub);
Text left(TextView s, std::size_t n);
Text right(TextView s, std::size_t n);
bool contains(TextView s, TextView sub);
// Lower case for the Latin letters (the MAC list only holds those that matter).
Text lcase(TextView s);

// IsNumeric: the text reads as a number, such as 3, 2.7, -1 or " 4 ".
bool isNumeric(TextView s);
// The number that isNumeric accepted; 0 when it reads as none.
double toNumber(TextView s);
// Val-like reading of the first item of a line: leading blanks, then a number up to a comma,
// a blank or the line end. Returns false when no number stands there.
bool readFirstNumber(TextView s, double &out);

// The number as a program prints it to a file: a leading blank for the sign (or "-"), the digits,
// a trailing blank: 5 gives " 5 ", -2 gives "-2 ".
Text printNumber(double v);
// Plain decimal form, as in a caption: 5 gives "5", 2.5 gives "2.5".
Text plainNumber(double v);

// UTF-8 is the code page of files and the serial line on this platform.
Text fromUtf8(std::string_view s);
std::string toUtf8(TextView s);
// Adds the UTF-8 form of `s` to `out`.
void appendUtf8(std::string &out, TextView s);

} // namespace legacy
