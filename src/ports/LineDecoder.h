#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ports {

// Decodes what the serial line receives as the data files are decoded: each character as UTF-8 where its
// bytes are valid UTF-8, else in the Chinese Windows code page (GB18030, a superset of GBK), since switches
// that speak the Windows code page are common on the bench; a byte that starts neither is U+FFFD. A character
// whose bytes come in two pieces is held until it is whole, so the text does not depend on how the bytes were
// cut into reads.
//
// The session log keeps the bytes as they came: every character that did not come as valid UTF-8 is noted
// with its bytes (an "odd" character), and asReceived() gives the text in the log's form, where each such
// byte is the lone surrogate U+DC00 + the byte (which the log writes as \xHH).
class LineDecoder {
public:
    struct Odd {
        std::size_t at = 0;     // where the character is in the decoded text
        std::uint8_t units = 1; // its UTF-16 units there (2: a character beyond U+FFFF)
        std::string bytes;      // the bytes it came as
    };

    LineDecoder();
    ~LineDecoder();
    LineDecoder(const LineDecoder &) = delete;
    LineDecoder &operator=(const LineDecoder &) = delete;

    // Decodes `bytes`, following what came before, appending to `text`; each odd character is appended to
    // `odd` with its place in `text`. The bytes of a character not yet whole are held for the next call.
    void decode(std::string_view bytes, std::u16string &text, std::vector<Odd> &odd);
    // The bytes held (the line closes): each is U+FFFD in the text and odd, so the log keeps it.
    void flush(std::u16string &text, std::vector<Odd> &odd);
    // Forgets the bytes held (a new line).
    void reset() { m_held.clear(); }
    std::size_t held() const { return m_held.size(); }

private:
    void decodeAll(std::string_view s, bool final, std::u16string &text, std::vector<Odd> &odd);
    void *m_gb; // the iconv converter from GB18030, opened when first needed
    std::string m_held;
};

// `text` in the session log's form (see LineDecoder), given its odd characters (their places in `text`).
std::u16string asReceived(std::u16string_view text, const std::vector<LineDecoder::Odd> &odd);

// Bytes decoded whole as the line decodes them (a reader of the session log shows its \xHH bytes so).
std::u16string decodeLineBytes(std::string_view bytes);

} // namespace ports
