// What the session log holds and where: one file per port and day, logs/COMn-YYYY-MM-DD.log, one record per
// line of the stream in each direction:
//
//     08:30:15.123 < Switch#show version\r\n
//     08:30:15.610 > show version\r
//
// The time is the local time of the line's first character, with milliseconds; "<" is received from the
// switch, ">" sent to it. The line's characters follow one blank: control characters, "\" and DEL are
// written as \r \n \t \\ \xHH, so the file is plain text and every character of the stream can be read
// back in order. A received byte that was not part of valid UTF-8 (a switch that speaks the Windows code
// page, a damaged byte) is written as \xHH too (HH from 80 to FF), so the records give back the bytes
// received exactly. A record ends after an LF, after a CR not followed by LF, when a line has waited for its
// end for half a second (the rest follows in the next record of that direction), or at 4096 characters.
// A break sent on the line is a record of its own, "08:30:16.002 > <BREAK>"; a sent record whose text begins
// with "<" writes it as \x3C, so no text sent reads as a break.
// A day's file is closed at midnight; the next record begins the next day's.
#pragma once

#include "ports/SessionLog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The folder of the program's folder that holds the session log.
inline constexpr std::string_view kSessionLogFolder = "logs";
// "COM3-2026-12-13.log": the file of port n for the day of localMs.
std::string sessionLogName(int port, std::int64_t localMs);
// Where the stretch of port n's log from beginMs to endMs is, by file and time of day:
// "logs/COM3-2026-12-13.log 09:00:01.120–09:00:46.003"; a stretch across midnight names each day's file,
// joined by "; ". Without an end (still going, or never ended) the last time is left open: "21:30:16.000–".
std::string sessionLogStretch(int port, std::int64_t beginMs, std::optional<std::int64_t> endMs);
// "08:30:15.123".
std::string timeOfDay(std::int64_t localMs);
// The characters of a record as they are written (escaped, UTF-8).
std::string escapeForLog(std::u16string_view text);
// The inverse of escapeForLog, for readers of the log: the characters as the terminal showed them (received
// bytes that were not UTF-8 decoded as the line decodes them).
std::u16string unescapeLog(std::string_view text);
// The bytes a record's text stands for: the received or sent bytes exactly.
std::string logBytes(std::string_view text);

// Cuts the stream into records and decides the file of each and when a day's file is closed. Pure: it is fed
// the characters with their times and told the time; what it gives back is written by the caller.
class SessionLogBook {
public:
    struct Piece {
        std::string file;  // the file's name in logs/; empty: close the file being written
        std::string bytes; // records to append to it
    };
    static constexpr std::int64_t kPartialMs = 500; // a line without its end waits this long
    static constexpr std::size_t kMaxRecord = 4096;

    void add(int port, ports::Direction d, std::int64_t localMs, std::u16string_view text);
    // A break sent at localMs: the sent line so far is recorded, then the break's own record.
    void addBreak(int port, std::int64_t localMs);
    // Time has come to nowMs: lines that waited long enough are written; after midnight the day's file is
    // closed.
    void tick(std::int64_t nowMs);
    // Everything held is written (at exit).
    void finish();
    // What to write, in order; emptied.
    std::vector<Piece> take();
    // When tick() has something to do next (nullopt: nothing until more is added).
    std::optional<std::int64_t> nextTick() const;

private:
    struct Partial {
        std::u16string text;
        std::int64_t since = 0;
        int port = 0;
    };
    void record(ports::Direction d, Partial &p);
    void write(const std::string &file, const std::string &bytes);

    Partial m_received, m_sent;
    std::string m_openFile;        // the file records went to last
    std::int64_t m_openDayEnd = 0; // midnight after the open file's day
    std::vector<Piece> m_out;
};

} // namespace app
