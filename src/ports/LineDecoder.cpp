#include "ports/LineDecoder.h"

#include <cerrno>
#include <iconv.h>

namespace ports {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

constexpr bool between(unsigned char c, unsigned char lo, unsigned char hi) {
    return c >= lo && c <= hi;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF) at the start of `s`: the
// character's length, 0 when `s` is a valid start that ends too soon, -1 when it is not UTF-8.
int utf8Length(std::string_view s, char32_t &c) {
    const auto b = static_cast<unsigned char>(s[0]);
    int len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
        c = b & 0x07;
    } else {
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        if (static_cast<std::size_t>(k) >= s.size())
            return 0;
        const auto n = static_cast<unsigned char>(s[static_cast<std::size_t>(k)]);
        if (k == 1 ? !between(n, lo, hi) : !between(n, 0x80, 0xBF))
            return -1;
        c = c << 6 | (n & 0x3F);
    }
    return len;
}

// The shape of a GB18030 character at the start of `s`: two bytes (lead 81-FE, then 40-7E or 80-FE) or four
// (81-FE, 30-39, 81-FE, 30-39). Its length, 0 when `s` ends too soon, -1 when it is not one.
int gbLength(std::string_view s) {
    if (!between(static_cast<unsigned char>(s[0]), 0x81, 0xFE))
        return -1;
    if (s.size() < 2)
        return 0;
    const auto b2 = static_cast<unsigned char>(s[1]);
    if (between(b2, 0x40, 0x7E) || between(b2, 0x80, 0xFE))
        return 2;
    if (!between(b2, 0x30, 0x39))
        return -1;
    if (s.size() < 3)
        return 0;
    if (!between(static_cast<unsigned char>(s[2]), 0x81, 0xFE))
        return -1;
    if (s.size() < 4)
        return 0;
    return between(static_cast<unsigned char>(s[3]), 0x30, 0x39) ? 4 : -1;
}

void putUtf16(std::u16string &out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// One GB18030 character of `bytes`, appended to `text`; false when the code page has none for them.
bool fromGb(iconv_t cd, std::string_view bytes, std::u16string &text) {
    if (cd == kNoConverter)
        return false;
    char16_t out[4];
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char *o = reinterpret_cast<char *>(out);
    std::size_t oLeft = sizeof out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return false;
    text.append(out, (sizeof out - oLeft) / sizeof(char16_t));
    return true;
}

} // namespace

LineDecoder::LineDecoder() : m_gb(nullptr) {}

LineDecoder::~LineDecoder() {
    if (m_gb && static_cast<iconv_t>(m_gb) != kNoConverter)
        ::iconv_close(static_cast<iconv_t>(m_gb));
}

void LineDecoder::decode(std::string_view bytes, std::u16string &text, std::vector<Odd> &odd) {
    if (m_held.empty()) {
        decodeAll(bytes, false, text, odd);
        return;
    }
    // The character begun before goes on with the new bytes (a few bytes held: rare, and cheap).
    std::string joined = std::move(m_held);
    m_held.clear();
    joined.append(bytes);
    decodeAll(joined, false, text, odd);
}

void LineDecoder::flush(std::u16string &text, std::vector<Odd> &odd) {
    std::string held = std::move(m_held);
    m_held.clear();
    decodeAll(held, true, text, odd);
}

void LineDecoder::decodeAll(std::string_view s, bool final, std::u16string &text, std::vector<Odd> &odd) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        // The common case: a run of ASCII.
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(s[j]) < 0x80)
            ++j;
        if (j > i) {
            const std::size_t at = text.size();
            text.resize(at + (j - i));
            for (std::size_t k = i; k < j; ++k)
                text[at + (k - i)] = static_cast<char16_t>(s[k]);
            i = j;
            if (i == n)
                break;
        }
        const std::string_view rest = s.substr(i);
        char32_t c = 0;
        const int u = utf8Length(rest, c);
        if (u > 0) {
            putUtf16(text, c);
            i += static_cast<std::size_t>(u);
            continue;
        }
        const int g = gbLength(rest);
        if ((u == 0 || g == 0) && !final) {
            // The start of a character that the next bytes may complete.
            m_held.assign(rest);
            return;
        }
        const std::size_t at = text.size();
        // The converter is opened when the code page is first needed.
        if (g > 0 && !m_gb)
            m_gb = ::iconv_open("UTF-16LE", "GB18030");
        if (g > 0 && fromGb(static_cast<iconv_t>(m_gb), rest.substr(0, static_cast<std::size_t>(g)), text)) {
            odd.push_back({at, static_cast<std::uint8_t>(text.size() - at),
                           std::string(rest.substr(0, static_cast<std::size_t>(g)))});
            i += static_cast<std::size_t>(g);
            continue;
        }
        text += u'\uFFFD';
        odd.push_back({at, 1, std::string(1, rest[0])});
        ++i;
    }
}

std::u16string asReceived(std::u16string_view text, const std::vector<LineDecoder::Odd> &odd) {
    std::u16string out;
    out.reserve(text.size() + odd.size());
    std::size_t done = 0;
    for (const auto &o : odd) {
        out.append(text.substr(done, o.at - done));
        for (const char b : o.bytes) {
            const auto u = static_cast<unsigned char>(b);
            out += static_cast<char16_t>(u < 0x80 ? u : 0xDC00 + u);
        }
        done = o.at + o.units;
    }
    out.append(text.substr(std::min(done, text.size())));
    return out;
}

std::u16string decodeLineBytes(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size())
        return std::u16string(bytes.begin(), bytes.end());
    LineDecoder d;
    std::u16string text;
    std::vector<LineDecoder::Odd> odd;
    d.decode(bytes, text, odd);
    d.flush(text, odd);
    return text;
}

} // namespace ports
