/*
 * Reads back the stretches that sessionLogStretch writes, and collects the session log's record
 * lines that fall within one stretch. parseStretch makes one StretchPiece per day's file and
 * checks each piece's date, its logs/ prefix and its times. If any piece fails, the whole result
 * is empty, and stretchEnd then reports no end. The caller feeds each piece's lines to
 * PartCollector::add, which keeps a line only when its time lies in the piece's bounds, makes it
 * valid UTF-8 and trims the oldest lines against the limit.
 */
#include "app/sessionpart.h"

#include <chrono>

namespace app {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// Empty text is not a number, so an empty field never passes as part of a time or a date.
bool digits(std::string_view s) {
    if (s.empty())
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// There is no sign or overflow check: the only text passed here has passed digits(), at most four
// characters.
int number(std::string_view s) {
    int n = 0;
    for (const char c : s)
        n = n * 10 + (c - '0');
    return n;
}

// "09:00:01.120": milliseconds of the day.
std::optional<std::int64_t> timeOfDayMs(std::string_view t) {
    if (t.size() != 12 || t[2] != ':' || t[5] != ':' || t[8] != '.' || !digits(t.substr(0, 2)) ||
        !digits(t.substr(3, 2)) || !digits(t.substr(6, 2)) || !digits(t.substr(9, 3)))
        return std::nullopt;
    const int h = number(t.substr(0, 2)), m = number(t.substr(3, 2)), s = number(t.substr(6, 2));
    if (h > 23 || m > 59 || s > 59)
        return std::nullopt;
    // "09:00:01.120" gives ((9 × 60 + 0) × 60 + 1) × 1000 + 120 = 32 401 120.
    return ((h * 60 + m) * 60 + s) * std::int64_t{1000} + number(t.substr(9, 3));
}

// "logs/COM3-2026-12-13.log": that day's midnight.
std::optional<std::int64_t> dayOfFile(std::string_view file) {
    // The date is the ten characters before ".log", so "logs/COM3-2026-12-13.log" yields
    // "2026-12-13".
    if (file.size() < 15 || file.substr(file.size() - 4) != ".log")
        return std::nullopt;
    const std::string_view date = file.substr(file.size() - 14, 10);
    if (date[4] != '-' || date[7] != '-' || !digits(date.substr(0, 4)) || !digits(date.substr(5, 2)) ||
        !digits(date.substr(8, 2)))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{number(date.substr(0, 4))},
                             month{static_cast<unsigned>(number(date.substr(5, 2)))},
                             day{static_cast<unsigned>(number(date.substr(8, 2)))}};
    // ok() rejects a date that does not exist, such as 2026-02-30, as well as month 0 or 13.
    if (!ymd.ok())
        return std::nullopt;
    // Days since 1970-01-01 times a day's milliseconds: 1970-01-02 gives 86 400 000.
    return sys_days{ymd}.time_since_epoch().count() * kDayMs;
}

constexpr std::string_view kDash = "\u2013";

// The text as valid UTF-8: a byte that begins no well-formed character becomes U+FFFD (a server refuses
// invalid text, and the record with it).
std::string validUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // n = 0 for a lone continuation byte, for C0 and C1, and for F5–FF, so each of these is
        // replaced.
        std::size_t n = b < 0x80                 ? 1
                        : b >= 0xC2 && b <= 0xDF ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            // E0 followed by less than A0 is overlong; ED followed by A0 or more encodes a
            // surrogate.
            ok = !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c >= 0xA0); // overlong, or a surrogate
        } else if (ok && n == 4) {
            const auto c = static_cast<unsigned char>(s[i + 1]);
            // F0 followed by less than 90 is overlong; F4 followed by 90 or more lies past
            // U+10FFFF.
            ok = !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c >= 0x90);
        }
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // Only the lead byte is replaced and the scan resumes at the next byte: "\xC3("
            // becomes U+FFFD then "(".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

} // namespace

std::vector<StretchPiece> parseStretch(std::string_view stretch) {
    std::vector<StretchPiece> pieces;
    while (!stretch.empty()) {
        const std::size_t semi = stretch.find("; ");
        const std::string_view part = stretch.substr(0, semi);
        stretch = semi == std::string_view::npos ? std::string_view() : stretch.substr(semi + 2);
        const std::size_t blank = part.rfind(' ');
        if (blank == std::string_view::npos)
            return {};
        const std::string_view file = part.substr(0, blank), times = part.substr(blank + 1);
        const std::size_t dash = times.find(kDash);
        const auto day = dayOfFile(file);
        const auto from = dash == std::string_view::npos ? std::nullopt : timeOfDayMs(times.substr(0, dash));
        // A missing dash, a bad date or time, or a name outside logs/ or containing ".." discards
        // every piece, not just this one.
        if (!day || !from || file.find("..") != std::string_view::npos || file.substr(0, 5) != "logs/")
            return {};
        StretchPiece p{std::string(file), *day, *from, std::nullopt};
        // The dash was found, since a missing dash has already returned; an empty rest means an
        // open end.
        const std::string_view to = times.substr(dash + kDash.size());
        if (!to.empty()) {
            p.toMs = timeOfDayMs(to);
            if (!p.toMs)
                return {};
        }
        pieces.push_back(std::move(p));
    }
    return pieces;
}

std::optional<std::int64_t> stretchEnd(std::string_view stretch) {
    const auto pieces = parseStretch(stretch);
    // Only the last piece's end counts, so a stretch across midnight ends on its last day.
    if (pieces.empty() || !pieces.back().toMs)
        return std::nullopt;
    return pieces.back().dayMs + *pieces.back().toMs;
}

std::optional<std::int64_t> recordTime(std::string_view line) {
    // A record needs twelve time characters, a blank, a direction sign and at least one more
    // character, as in "08:30:15.123 < ...".
    if (line.size() < 15 || line[12] != ' ' || (line[13] != '<' && line[13] != '>'))
        return std::nullopt;
    return timeOfDayMs(line.substr(0, 12));
}

void PartCollector::add(const StretchPiece &piece, std::string_view line) {
    const auto t = recordTime(line);
    // Both bounds are inclusive and compare times of day only; the day is fixed by which file the
    // caller reads.
    if (!t || *t < piece.fromMs || (piece.toMs && *t > *piece.toMs))
        return;
    m_lines.push_back(validUtf8(line));
    m_bytes += m_lines.back().size() + 1;
    // Drops the oldest line while the lines left would still exceed the limit. With a limit of 10
    // and lines of 5 bytes plus a newline, 18 bytes drop to 12; dropping again would leave 6, so
    // two lines stay. At least one line is always kept.
    while (m_lines.size() > 1 && m_bytes - (m_lines.front().size() + 1) > m_limit) {
        m_bytes -= m_lines.front().size() + 1;
        m_lines.pop_front();
        m_dropped = true;
    }
}

std::string PartCollector::text() const {
    std::string out;
    // m_bytes counts each line with its newline, so it equals the size of the result exactly.
    out.reserve(m_bytes);
    for (const auto &l : m_lines) {
        out += l;
        out += '\n';
    }
    return out;
}

} // namespace app
