// The line's pages, computed from plain records (web/records.h): no server, no clock of their own, so every
// page can be tested on plain data. The server only fetches the records and sends what these give.
#pragma once

#include "web/html.h"
#include "web/records.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// A bench's tile: working on a switch, waiting for one (or under manual control), stuck past its watchdog, or
// not connected.
enum class TileState { Working, Waiting, Stuck, Offline };
// A watchdog that should have reported this long ago without a word from the bench: the bench is stuck.
inline constexpr double kWatchdogGrace = 5;
TileState tileState(const BenchRow &b, double now);

// A bench's local time "2026-12-14 09:03:01" as seconds (of that wall clock read as UTC; for differences).
std::optional<long long> localSeconds(std::string_view t);
// "45 秒", "3 分 12 秒", "2 小时 5 分", "3 天 4 小时".
std::string durationText(long long seconds);
// A unit record's result as the page says it.
std::string resultName(std::string_view result);
// An address as compared: lower case, ":" between the pairs, no blanks around.
std::string addressKey(std::string_view mac);

// When the free rows run out at the pace of the last hour.
std::string poolOutlook(const PoolCounts &p, std::string_view nowLocal);

// The day's done switches per hour, stacked by bench (in the order of `benches`), drawn as SVG.
Html chartSvg(const std::vector<HourCount> &hours, const std::vector<std::string> &benches);

// A switch's part of the session log as the terminal showed it: the received stream with its line ends,
// carriage returns, backspaces and tabs applied (escape sequences and other control characters left out),
// each line with the time it began; and the lines sent, with their times.
struct TermLine {
    std::string time;
    std::string text;
};
struct TermView {
    std::vector<TermLine> lines;
    std::vector<TermLine> sent;
    bool cut = false; // only the part's end was kept
};
TermView terminalView(std::string_view sessionText, bool cut);

// What a trace shows in red: a switch that got more than one address, or an address on more than one switch.
struct TraceConflict {
    std::vector<std::string> values; // the addresses of the switch, or the switches of the address (>1: red)
    std::vector<bool> records;       // which records show one of them
    std::vector<bool> rows;          // which pool rows do
    bool any() const { return values.size() > 1; }
};
TraceConflict traceConflict(const TraceData &t);

std::string linePage(const LineData &d);     // the whole line page
std::string lineFragment(const LineData &d); // the part of it that refreshes
std::string unitPage(const TraceData &t);
std::string askPage(); // /unit without a serial number or address
std::string messagePage(std::string_view title, std::string_view message); // not found, server trouble

// The page's own script and style sheet.
std::string_view pageScript();
std::string_view pageStyle();

} // namespace web
