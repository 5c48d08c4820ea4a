#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ports {

enum class Direction : char { Received = '<', Sent = '>' };

// The session log: every character received from and sent to the switch, with the local time and the
// direction, kept in the program folder's logs/.
// Contract: append() never waits for the disk (what it is given is written later, in order); a log that
// cannot be written loses its records and says so through takeFailure(), and the terminal works on.
class SessionLog {
public:
    virtual ~SessionLog() = default;
    // `localMs`: local time in milliseconds since 1970-01-01 00:00 (the local wall clock, read as if UTC).
    virtual void append(int port, Direction d, std::int64_t localMs, std::u16string_view text) = 0;
    // A break of `ms` milliseconds sent on the line: a record "> <BREAK>" of its own, after what was sent
    // before.
    virtual void appendBreak(int port, std::int64_t localMs, int ms) = 0;
    // The file the log writes to now (empty before the first record): where a unit's part of the session is.
    virtual std::filesystem::path currentFile() const = 0;
    // True once for each failure to write since the last call.
    virtual bool takeFailure() = 0;
};

} // namespace ports
