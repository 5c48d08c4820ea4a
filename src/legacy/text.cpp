/*
 * Provides 1-based substring helpers, a Horspool search (forward, and backward ignoring case),
 * strict number parsing restricted to ASCII, number formatting, and UTF-8/UTF-16 conversion. find
 * serves instr and contains. isNumeric, toNumber and readFirstNumber all pass through asciiOnly
 * and then parseNumber. printNumber builds on plainNumber, which uses fromUtf8 for fractional
 * values.
 */
#include "legacy/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace legacy {

// start is 1-based; 0 or a start past the end gives empty, and len is clipped: mid("abc", 2, 5) is
// "bc".
Text mid(TextView s, std::size_t start, std::size_t len) {
    if (start < 1 || start > s.size())
        return {};
    return Text(s.substr(start - 1, len));
}

// from may be size+1, and the result is 1-based with 0 for not found: instr("abcabc", "c", 4)
// searches from index 3, finds 5, and returns 6.
std::size_t instr(TextView s, TextView sub, std::size_t from) {
    if (from < 1 || from > s.size() + 1)
        return 0;
    const auto p = find(s, sub, from - 1);
    return p == TextView::npos ? 0 : p + 1;
}

namespace {

// Below these lengths, of the pattern or of the text to search, skipping gains too little to pay for its
// table.
constexpr std::size_t kSkipFrom = 4;
constexpr std::size_t kSkipIn = 256;

char16_t lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

std::size_t find(TextView s, TextView sub, std::size_t from) {
    const std::size_t m = sub.size();
    // Patterns under four characters, or fewer than max(m, 256) characters left to search, use the
    // plain library search.
    if (m < kSkipFrom || from > s.size() || s.size() - from < std::max(m, kSkipIn))
        return s.find(sub, from);
    // Horspool: the window's last character tells how far the pattern can move on. Characters are told apart
    // by their low byte only; those sharing one take the shortest move, so no place is passed over.
    std::array<std::size_t, 256> move;
    move.fill(m);
    // Each pattern character except the last maps to its distance from the pattern's end, and
    // later positions overwrite with smaller moves: for "abcd", a→3, b→2, c→1, anything else →4.
    for (std::size_t i = 0; i + 1 < m; ++i)
        move[sub[i] & 0xFF] = m - 1 - i;
    const char16_t last = sub[m - 1];
    const TextView head = sub.substr(0, m - 1);
    for (std::size_t at = from; at <= s.size() - m;) {
        const char16_t c = s[at + m - 1];
        // The window's last character is checked first, and only then the rest of the pattern.
        if (c == last && s.substr(at, m - 1) == head)
            return at;
        at += move[c & 0xFF];
    }
    return TextView::npos;
}

// Only the text is lowercased, and only A..Z, so an uppercase letter in sub never matches. An
// empty sub is found at s.size().
std::size_t rfindIgnoringCase(TextView s, TextView sub) {
    const std::size_t m = sub.size();
    if (m > s.size())
        return TextView::npos;
    if (m == 0)
        return s.size();
    // Horspool from the end: the window's first character tells how far the pattern can move back.
    std::array<std::size_t, 256> move;
    move.fill(m);
    // Each pattern character except the first maps to its index; going down leaves the smallest
    // index where low bytes are shared.
    for (std::size_t i = m - 1; i >= 1; --i)
        move[sub[i] & 0xFF] = i;
    for (std::size_t at = s.size() - m;;) {
        const char16_t c = lower(s[at]);
        if (c == sub[0]) {
            std::size_t k = 1;
            while (k < m && lower(s[at + k]) == sub[k])
                ++k;
            if (k == m)
                return at;
        }
        const std::size_t back = move[c & 0xFF];
        // The search ends once moving back would pass the text's start.
        if (at < back)
            return TextView::npos;
        at -= back;
    }
}

Text left(TextView s, std::size_t n) {
    return Text(s.substr(0, n));
}

Text right(TextView s, std::size_t n) {
    // An n of at least the text's length gives the whole text.
    return n >= s.size() ? Text(s) : Text(s.substr(s.size() - n));
}

bool contains(TextView s, TextView sub) {
    return find(s, sub) != TextView::npos;
}

Text lcase(TextView s) {
    Text out(s);
    for (auto &c : out)
        c = lower(c);
    return out;
}

namespace {

std::string asciiOnly(TextView s, bool &ok) {
    std::string out;
    ok = true;
    for (char16_t c : s) {
        // Any character above 127 makes the whole text unparsable.
        if (c > 127) {
            ok = false;
            return {};
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

bool parseNumber(const std::string &body, double &out) {
    // Optional sign, digits with at most one point, optional exponent; blanks around allowed.
    std::size_t i = 0;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t'))
        ++i;
    std::size_t j = body.size();
    while (j > i && (body[j - 1] == ' ' || body[j - 1] == '\t'))
        --j;
    if (i == j)
        return false;
    const std::string core = body.substr(i, j - i);
    char *end = nullptr;
    const char *begin = core.c_str();
    // Rejecting x and n refuses hex, inf, infinity and nan. strtod must consume the whole trimmed
    // text, and an overflow to infinity is refused by the finiteness check.
    if (core.find_first_of("xXnN") != std::string::npos) // no hex, inf or nan
        return false;
    out = std::strtod(begin, &end);
    return end == begin + core.size() && std::isfinite(out);
}

} // namespace

bool isNumeric(TextView s) {
    bool ok = false;
    const std::string a = asciiOnly(s, ok);
    double v = 0;
    return ok && parseNumber(a, v);
}

double toNumber(TextView s) {
    bool ok = false;
    const std::string a = asciiOnly(s, ok);
    double v = 0;
    // Text that is not a number gives 0.
    return ok && parseNumber(a, v) ? v : 0.0;
}

bool readFirstNumber(TextView s, double &out) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    std::size_t j = i;
    // The number is the first field after leading blanks, ended by a comma, blank, tab, CR or LF:
    // " 12,5" reads 12.
    while (j < s.size() && s[j] != u',' && s[j] != u' ' && s[j] != u'\t' && s[j] != CR && s[j] != LF)
        ++j;
    bool ok = false;
    const std::string a = asciiOnly(s.substr(i, j - i), ok);
    return ok && parseNumber(a, out);
}

Text plainNumber(double v) {
    char buf[64];
    // Whole values below 1e15 are printed by to_chars. Negative zero gives n == 0 with its sign
    // bit set, so it prints "-0".
    if (std::floor(v) == v && std::fabs(v) < 1e15) {
        // A whole number (the status line shows several after every handler): its digits without printf.
        const auto n = static_cast<long long>(v);
        Text out = n == 0 && std::signbit(v) ? Text(u"-") : Text();
        const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
        out.append(buf, end);
        return out;
    }
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return fromUtf8(buf);
}

Text printNumber(double v) {
    const Text digits = plainNumber(std::fabs(v));
    // A non-negative value takes a leading blank and every value a trailing one: 5 gives " 5 ",
    // -2.5 gives "-2.5 ".
    return (v < 0 ? u"-" : u" ") + digits + u" ";
}

Text fromUtf8(std::string_view s) {
    Text out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else if ((b >> 5) == 0x6 || (b >> 4) == 0xE || (b >> 3) == 0x1E) {
            len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
            cp = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
            bool good = i + len <= s.size();
            for (std::size_t k = 1; good && k < len; ++k) {
                const auto c = static_cast<unsigned char>(s[i + k]);
                if ((c >> 6) != 0x2)
                    good = false;
                else
                    cp = (cp << 6) | (c & 0x3F);
            }
            // A truncated sequence or a byte not of the form 10xxxxxx gives U+FFFD and advances by
            // one byte only.
            if (!good) {
                cp = 0xFFFD;
                len = 1;
            }
        }
        if (cp >= 0x10000) {
            // U+1F600 minus 0x10000 is 0xF600, which becomes the pair 0xD83D, 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string toUtf8(TextView s) {
    std::string out;
    appendUtf8(out, s);
    return out;
}

void appendUtf8(std::string &out, TextView s) {
    out.reserve(out.size() + s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate followed by a low one joins into one code point; a lone surrogate is
        // written as U+FFFD.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
}

} // namespace legacy
