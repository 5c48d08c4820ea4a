// The switch's part of the session log, as a unit record names it ("logs/COM3-2026-12-13.log
// 09:00:01.120–09:00:46.003", one piece per day joined by "; ", an open end for a switch the program was
// handling when it stopped): where it is, when it ended, and its records, bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The most of a switch's part the pool keeps: its last 1 MB.
inline constexpr std::size_t kSessionPartMax = 1u << 20;

struct StretchPiece {
    std::string file;                 // "logs/COM3-2026-12-13.log"
    std::int64_t dayMs = 0;           // that day's midnight, local milliseconds since 1970
    std::int64_t fromMs = 0;          // time of day, milliseconds
    std::optional<std::int64_t> toMs; // time of day; none: open to the file's end
};
// The pieces of a stretch; empty when the text is none.
std::vector<StretchPiece> parseStretch(std::string_view stretch);
// When the stretch ended (local milliseconds since 1970); none when it is open or not a stretch.
std::optional<std::int64_t> stretchEnd(std::string_view stretch);
// The time of day a record line begins with ("08:30:15.123 < ..."), milliseconds; none: not a record.
std::optional<std::int64_t> recordTime(std::string_view line);

// Gathers the records of a stretch in order and keeps their end: the fewest last records that hold more than
// `limit` bytes, so a receiver that keeps `limit` bytes knows the part was longer and says it was cut.
class PartCollector {
public:
    explicit PartCollector(std::size_t limit = kSessionPartMax) : m_limit(limit) {}
    // One record line of the piece (without its line end); kept when its time is within the piece.
    void add(const StretchPiece &piece, std::string_view line);
    std::string text() const;
    bool longer() const { return m_dropped; } // records were left out at the start

private:
    std::size_t m_limit;
    std::deque<std::string> m_lines;
    std::size_t m_bytes = 0;
    bool m_dropped = false;
};

} // namespace app
