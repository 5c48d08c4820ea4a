/*
 * Parses a port setting such as "9600,n,8,1" into LineSettings, skipping spaces and checking each
 * field.
 */
#include "ports/SerialLine.h"

#include "legacy/text.h"

namespace ports {

bool parseLineSettings(std::u16string_view text, LineSettings &out) {
    std::u16string parts[4];
    int n = 0;
    for (char16_t c : text) {
        if (c == u',') {
            // A fourth comma fails at once, so the text never indexes past parts[3].
            if (++n > 3)
                return false;
        } else if (c != u' ') {
            parts[n].push_back(c);
        }
    }
    if (n != 3 || !legacy::isNumeric(parts[0]) || !legacy::isNumeric(parts[2]) ||
        !legacy::isNumeric(parts[3]))
        return false;
    LineSettings s;
    s.baud = static_cast<int>(legacy::toNumber(parts[0]));
    if (parts[1].size() != 1)
        return false;
    // Lowercased, so "9600,E,7,1" gives parity 'e'.
    const char16_t p = legacy::lcase(parts[1])[0];
    if (p != u'n' && p != u'e' && p != u'o' && p != u'm' && p != u's')
        return false;
    s.parity = static_cast<char>(p);
    s.dataBits = static_cast<int>(legacy::toNumber(parts[2]));
    s.stopBits = legacy::toNumber(parts[3]);
    if (s.baud <= 0 || s.dataBits < 5 || s.dataBits > 8 ||
        (s.stopBits != 1 && s.stopBits != 1.5 && s.stopBits != 2))
        return false;
    // Written only after every check has passed, so a text that fails leaves `out` as it was.
    out = s;
    return true;
}

} // namespace ports
