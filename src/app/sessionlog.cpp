/*
 * Turns the serial traffic into day-by-day log files. Local milliseconds become file names
 * (COMn-YYYY-MM-DD.log) and time stamps. Text is escaped to single-line UTF-8, and escapeForLog
 * and logBytes / unescapeLog undo each other. SessionLogBook keeps one unfinished line per
 * direction. It writes a record when a line ends, after a bare CR, on a port change, at
 * kMaxRecord, after kPartialMs of waiting, or at midnight. Records queue as (file, bytes) pieces
 * until take(). The caller must run tick() by the time nextTick() gives and call finish() to flush
 * both lines.
 */
#include "app/sessionlog.h"

#include "legacy/text.h"
#include "ports/LineDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace app {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t dayOf(std::int64_t ms) {
    // This is floor division, so times before zero fall on the earlier day: ms = -1 gives (-1 -
    // 86400000 + 1) / 86400000 = -1, not 0.
    return ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs;
}

// Standard UTF-8, encoded by range. For example, U+4E2D becomes E4 B8 AD: 0xE0 | 0x4, then 0x80 |
// 0x38, then 0x80 | 0x2D.
void putUtf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::string sessionLogName(int port, std::int64_t localMs) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{dayOf(localMs)}}};
    char buf[64];
    std::snprintf(buf, sizeof buf, "COM%d-%04d-%02u-%02u.log", port, static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string sessionLogStretch(int port, std::int64_t beginMs, std::optional<std::int64_t> endMs) {
    const auto where = [port](std::int64_t ms) {
        return std::string(kSessionLogFolder) + "/" + sessionLogName(port, ms) + " " + timeOfDay(ms) +
               "\u2013";
    };
    if (!endMs)
        return where(beginMs);
    // A wall clock set back while the switch was handled: the stretch is its start.
    const std::int64_t end = std::max(beginMs, *endMs);
    std::string out;
    // Writes one segment per calendar day. A stretch from 23:00 to 01:00 the next day gives
    // "…23:00:00.000–23:59:59.999; …00:00:00.000–01:00:00.000", each segment naming its own day's
    // file.
    for (std::int64_t day = dayOf(beginMs); day <= dayOf(end); ++day) {
        const std::int64_t from = std::max(beginMs, day * kDayMs);
        const std::int64_t to = std::min(end, (day + 1) * kDayMs - 1);
        if (!out.empty())
            out += "; ";
        out += where(from) + timeOfDay(to);
    }
    return out;
}

std::string timeOfDay(std::int64_t localMs) {
    // The time within the day: 3723004 ms gives "01:02:03.004".
    const std::int64_t ms = localMs - dayOf(localMs) * kDayMs;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3'600'000),
                  static_cast<int>(ms / 60'000 % 60), static_cast<int>(ms / 1000 % 60),
                  static_cast<int>(ms % 1000));
    return buf;
}

std::string escapeForLog(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
        // Backslash, CR, LF and TAB are escaped so each record stays on one line and logBytes can
        // restore them exactly.
        case u'\\':
            out += "\\\\";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (c < 0x20 || c == 0x7F || (c >= 0xDC80 && c <= 0xDCFF)) {
            // A control character, or a byte received that was not part of valid UTF-8 (U+DC00 + the byte).
            char buf[8];
            // U+DC9F is written as "\x9F" (the byte itself), and U+0001 as "\x01".
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(c & 0xFF));
            out += buf;
        } else if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
                   text[i + 1] < 0xE000) {
            // A surrogate pair is written as the one code point it encodes, in four bytes. An
            // unpaired surrogate falls through to putUtf8 as three bytes.
            putUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            putUtf8(out, c);
        }
    }
    return out;
}

namespace {
// A hexadecimal digit's value; -1 for any other character (a damaged or forged log is read, not refused).
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string logBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end is kept as it is.
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        const char e = text[++i];
        if (e == 'r')
            out += '\r';
        else if (e == 'n')
            out += '\n';
        else if (e == 't')
            out += '\t';
        else if (e == 'x' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                 hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else
            out += e;
    }
    return out;
}

std::u16string unescapeLog(std::string_view text) {
    // The bytes, decoded as the line decoded them when they came.
    return ports::decodeLineBytes(logBytes(text));
}

void SessionLogBook::write(const std::string &file, const std::string &bytes) {
    // Records for the same file, written in a row, are merged into one piece.
    if (!m_out.empty() && m_out.back().file == file)
        m_out.back().bytes += bytes;
    else
        m_out.push_back({file, bytes});
    m_openFile = file;
}

void SessionLogBook::record(ports::Direction d, Partial &p) {
    if (p.text.empty())
        return;
    std::string record = timeOfDay(p.since);
    record += ' ';
    record += static_cast<char>(d);
    record += ' ';
    // A sent record never begins with the break's mark.
    if (d == ports::Direction::Sent && p.text.front() == u'<')
        record += "\\x3C" + escapeForLog(std::u16string_view(p.text).substr(1));
    else
        record += escapeForLog(p.text);
    record += '\n';
    write(sessionLogName(p.port, p.since), record);
    // The day-end that tick() uses to close the file is taken from the day the record began.
    m_openDayEnd = (dayOf(p.since) + 1) * kDayMs;
    p.text.clear();
}

void SessionLogBook::add(int port, ports::Direction d, std::int64_t localMs, std::u16string_view text) {
    Partial &p = d == ports::Direction::Received ? m_received : m_sent;
    // Pending text from another port is recorded under that port before the new text starts.
    if (!p.text.empty() && p.port != port)
        record(d, p);
    for (const char16_t c : text) {
        // A CR followed by anything but LF ends the record before that character. "a\rb" records
        // "a\r" and leaves "b" pending, while CR LF stays in one record.
        if (!p.text.empty() && p.text.back() == u'\r' && c != u'\n')
            record(d, p);
        if (p.text.empty()) {
            p.since = localMs;
            p.port = port;
        }
        p.text += c;
        if (c == u'\n' || p.text.size() >= kMaxRecord)
            record(d, p);
    }
}

void SessionLogBook::addBreak(int port, std::int64_t localMs) {
    // A sent line still waiting for its end ends here: the break comes after it on the line.
    record(ports::Direction::Sent, m_sent);
    std::string mark = timeOfDay(localMs);
    mark += " > <BREAK>\n";
    write(sessionLogName(port, localMs), mark);
    m_openDayEnd = (dayOf(localMs) + 1) * kDayMs;
}

void SessionLogBook::tick(std::int64_t nowMs) {
    // The older waiting line first, so the file keeps the order of time.
    Partial *both[2] = {&m_received, &m_sent};
    if (m_sent.since < m_received.since)
        std::swap(both[0], both[1]);
    for (Partial *p : both)
        if (!p->text.empty() && nowMs - p->since >= kPartialMs)
            record(p == &m_received ? ports::Direction::Received : ports::Direction::Sent, *p);
    // At midnight, lines begun before it are recorded into the old day's file. An empty piece then
    // closes that file. m_openDayEnd is read again at 961 because record() sets it anew.
    if (!m_openFile.empty() && nowMs >= m_openDayEnd) {
        // A line begun before midnight belongs to the day it began in.
        for (Partial *p : both)
            if (!p->text.empty() && p->since < m_openDayEnd)
                record(p == &m_received ? ports::Direction::Received : ports::Direction::Sent, *p);
        if (nowMs >= m_openDayEnd) {
            m_out.push_back({{}, {}});
            m_openFile.clear();
        }
    }
}

void SessionLogBook::finish() {
    // The older line is written first. On equal start times, received text comes first.
    const bool receivedFirst = m_received.since <= m_sent.since;
    record(receivedFirst ? ports::Direction::Received : ports::Direction::Sent,
           receivedFirst ? m_received : m_sent);
    record(receivedFirst ? ports::Direction::Sent : ports::Direction::Received,
           receivedFirst ? m_sent : m_received);
}

std::vector<SessionLogBook::Piece> SessionLogBook::take() {
    // Hands over every queued piece and leaves the queue empty.
    return std::exchange(m_out, {});
}

std::optional<std::int64_t> SessionLogBook::nextTick() const {
    // This stays empty when no line is waiting and no file is open, so no tick is needed then.
    std::optional<std::int64_t> next;
    auto consider = [&](std::int64_t t) {
        if (!next || t < *next)
            next = t;
    };
    for (const Partial *p : {&m_received, &m_sent})
        if (!p->text.empty())
            consider(p->since + kPartialMs);
    if (!m_openFile.empty())
        consider(m_openDayEnd);
    return next;
}

} // namespace app
