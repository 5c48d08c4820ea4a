/*
 * Turns arbitrary bytes into text that can sit inside HTML or inside a URL's query. escape() reads
 * its input as UTF-8, swaps the five markup characters for entities and puts U+FFFD in place of
 * control bytes and malformed sequences. queryEncode() percent-encodes every byte outside a small
 * kept set. Html::dec formats a number with one decimal.
 */
#include "web/html.h"

#include <cstdio>

namespace web {

std::string escape(std::string_view s) {
    std::string out;
    // The extra eighth is only a guess at how much the entities will add; the string still grows
    // if it needs more.
    out.reserve(s.size() + s.size() / 8);
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F)
                    out += "\uFFFD";
                else
                    out += static_cast<char>(b);
            }
            ++i;
            continue;
        }
        // The lead byte gives the sequence length. Stray continuation bytes, the overlong leads
        // C0/C1 and F5 and above get 0, so they fail below and are replaced one byte at a time.
        const std::size_t n = b >= 0xC2 && b <= 0xDF   ? 2
                              : b >= 0xE0 && b <= 0xEF ? 3
                              : b >= 0xF0 && b <= 0xF4 ? 4
                                                       : 0;
        // A sequence cut off at the end fails here. For example, E2 82 as the last two bytes gives
        // n = 3 and i + 3 > size, so the output is U+FFFD; the 82 is then read alone and also
        // becomes U+FFFD.
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            ok = !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0);
        } else if (ok && n == 4) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            ok = !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);
        }
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\uFFFD";
            ++i;
        }
    }
    return out;
}

std::string queryEncode(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~' || c == ':') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first, then low nibble, so a space (0x20) becomes "%20". Colon is kept
            // as is, along with the unreserved letters, digits and "-_.~".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Html &Html::dec(double n) {
    char buf[32];
    // Rounds to one decimal, so 12.345 becomes "12.3"; snprintf cuts at the buffer size rather
    // than writing past it.
    std::snprintf(buf, sizeof buf, "%.1f", n);
    m_out += buf;
    return *this;
}

} // namespace web
