/*
 * Renders the line dashboard, the unit trace page, the ask and message pages, and the script and
 * stylesheet served with them. Every value passes through Html::text or Html::query. linePage
 * builds the page shell and puts lineFragment into main#line; the page script fetches that
 * fragment again from /line every 2 seconds and swaps it in. unitPage calls traceConflict to flag
 * a switch that got more than one address, or an address found on more than one switch. It calls
 * terminalView to replay each session log the way a terminal would show it.
 */
#include "web/pages.h"

#include "app/sessionlog.h"
#include "app/sessionpart.h"
#include "legacy/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace web {

namespace {

// An empty string fails. localSeconds calls this on each date and time field before number() reads
// it, so number() only ever sees digits.
bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No sign or overflow handling; callers pass only two- to four-digit fields that digits() has
// already checked.
int number(std::string_view s) {
    int n = 0;
    for (const char c : s)
        n = n * 10 + (c - '0');
    return n;
}

// Changes ASCII letters only; bytes of multibyte UTF-8 characters stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// "HH:MM:SS" of a bench's local time, or of the server's clock.
std::string clockOf(std::string_view localTime) {
    // For a "YYYY-MM-DD HH:MM:SS" string (19 characters or more), takes the eight characters from
    // offset 11, which is the time. Shorter strings come back whole.
    return localTime.size() >= 19 ? std::string(localTime.substr(11, 8)) : std::string(localTime);
}

// The epoch seconds are truncated to whole seconds and shown in the server's local zone. tile()
// cuts substr(5, 11) from the result for "MM-DD HH:MM" and substr(11, 8) for "HH:MM:SS".
std::string serverClock(double epoch) {
    const auto t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The class names match the .tile.working, .tile.waiting, .tile.stuck and .tile.offline rules in
// pageStyle.
void stateClass(Html &h, TileState s) {
    switch (s) {
    case TileState::Working:
        h << "working";
        return;
    case TileState::Waiting:
        h << "waiting";
        return;
    case TileState::Stuck:
        h << "stuck";
        return;
    case TileState::Offline:
        h << "offline";
        return;
    }
}

// Distinct colours for up to 16 benches, repeated after.
const char kPalette[16][8] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
                              "#e377c2", "#7f7f7f", "#bcbd22", "#17becf", "#393b79", "#637939",
                              "#8c6d31", "#843c39", "#7b4173", "#3182bd"};

// The serial goes into the href percent-encoded and then escaped, and into the link text escaped
// only. An empty serial gets a placeholder span instead of a link with an empty query.
void serialLink(Html &h, std::string_view serial) {
    if (serial.empty()) {
        h << "<span class=\"none\">（未知）</span>";
        return;
    }
    h << "<a href=\"/unit?serial=";
    h.query(serial) << "\">";
    h.text(serial) << "</a>";
}

void macLink(Html &h, std::string_view mac) {
    if (mac.empty()) {
        h << "<span class=\"none\">—</span>";
        return;
    }
    h << "<a href=\"/unit?mac=";
    h.query(mac) << "\">";
    h.text(mac) << "</a>";
}

// Opens the document through <body>; each caller must write the closing tags itself.
void head(Html &h, std::string_view title) {
    h << "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
    h.text(title) << "</title><link rel=\"stylesheet\" href=\"/style.css\"></head><body>";
}

void searchForm(Html &h) {
    h << "<form class=\"search\" action=\"/unit\" method=\"get\">"
         "<label>序列号 <input name=\"serial\" maxlength=\"200\"></label>"
         "<label>MAC地址 <input name=\"mac\" maxlength=\"64\"></label>"
         "<button type=\"submit\">追踪</button></form>";
}

std::string plain(long long n) {
    return std::to_string(n);
}

// Builds one tile per bench. tileState, read against the server time d.now, picks both the CSS
// class and the state label.
void tile(Html &h, const BenchRow &b, const LineData &d) {
    const TileState s = tileState(b, d.now);
    h << "<article class=\"tile ";
    stateClass(h, s);
    h << "\" data-bench=\"";
    h.text(b.name) << "\"><h3>";
    h.text(b.name) << "</h3><p class=\"state\">";
    switch (s) {
    case TileState::Working:
        h << "工作中";
        break;
    case TileState::Waiting:
        // A waiting bench with no procedure is shown as under manual control; with a procedure, it
        // is shown as waiting for a switch.
        h.either(b.procedure.empty(), "人工控制", "等待交换机");
        break;
    case TileState::Stuck:
        h << "卡住：看门狗已超时";
        break;
    case TileState::Offline:
        h << "离线";
        break;
    }
    // Shows the connection time when both are known, or else the time of the last message; with
    // neither, nothing is added.
    if (b.connected && b.connectedAt) {
        h << " · 在线，自 ";
        h.text(serverClock(*b.connectedAt).substr(5, 11));
    } else if (b.updatedAt) {
        h << " · 最后消息 ";
        h.text(serverClock(*b.updatedAt).substr(5, 11));
    }
    h << "</p>";
    if (b.updatedAt) {
        h << "<p class=\"status\">";
        h.text(b.statusText.empty() ? std::string("（没有进行中的程序）") : b.statusText) << "</p>";
        // The countdown appears only when the watchdog is positive. tileState already marks a
        // value of zero as Stuck.
        if (b.watchdog > 0) {
            h << "<p class=\"watchdog\">看门狗还剩 ";
            h.num(b.watchdog) << " 秒（报告于 ";
            h.text(serverClock(*b.updatedAt).substr(11, 8)) << "）</p>";
        }
    } else {
        h << "<p class=\"status none\">还没有报告过状态</p>";
    }
    if (!b.switchStarted.empty()) {
        h << "<p class=\"switch\">当前交换机：";
        serialLink(h, b.switchSerial);
        // Both times are bench-local strings parsed by localSeconds. If either fails to parse, the
        // duration is left out. A negative difference, where the bench clock is behind the
        // switch's start, is shown as 0 seconds.
        const auto from = localSeconds(b.switchStarted), now = localSeconds(d.nowLocal);
        if (from && now) {
            h << "，已 ";
            h.text(durationText(std::max(0LL, *now - *from)));
        }
        h << "（自 ";
        h.text(clockOf(b.switchStarted)) << "）</p>";
    }
    if (!b.lastResult.empty()) {
        h << "<p class=\"last\">上一台：<span class=\"result ";
        // The raw result also serves as a CSS class, so "watchdog" or "doubt" picks up the red
        // .result rule in pageStyle.
        h.text(b.lastResult) << "\">";
        h.text(resultName(b.lastResult)) << "</span> ";
        serialLink(h, b.lastSerial);
        if (!b.lastMac.empty()) {
            h << " ";
            macLink(h, b.lastMac);
        }
        h << " ";
        h.text(clockOf(b.lastEnded)) << "</p>";
    }
    if (!b.portState.empty()) {
        h << "<p class=\"port\">";
        h.text(b.portState) << "</p>";
    }
    h << "</article>";
}

// The doubt cell gets the alarm class only when doubt is above zero; otherwise its class attribute
// is empty.
void poolPart(Html &h, const LineData &d) {
    const PoolCounts &p = d.pool;
    h << "<section class=\"pool\"><h2>MAC池</h2><dl>"
         "<div><dt>空闲</dt><dd>";
    h.num(p.free) << "</dd></div><div><dt>占用</dt><dd>";
    h.num(p.claimed) << "</dd></div><div><dt>已写入</dt><dd>";
    h.num(p.written) << "</dd></div><div><dt>作废</dt><dd>";
    h.num(p.spoiled) << "</dd></div><div class=\"";
    h.either(p.doubt > 0, "alarm", "") << "\"><dt>存疑</dt><dd>";
    h.num(p.doubt) << "</dd></div></dl><p class=\"outlook\">";
    h.text(poolOutlook(p, d.nowLocal)) << "</p></section>";
}

// The doubt rows come first, in their own table. Then comes the failures list, or a "none today"
// line if it is empty, even when doubt rows were shown.
void failuresPart(Html &h, const LineData &d) {
    h << "<section class=\"failures\"><h2>今天的异常</h2>";
    if (!d.doubts.empty()) {
        h << "<h3>存疑的行（命令已发给交换机而没有确认）</h3><table><thead><tr><th>行</th><th>MAC地址</th>"
             "<th>工位</th><th>发往的交换机</th><th>发出时间</th><th>当时在场的交换机</th></tr></"
             "thead><tbody>";
        for (const auto &r : d.doubts) {
            h << "<tr class=\"alarm\"><td>";
            h.num(r.index) << "</td><td>";
            macLink(h, r.mac);
            h << "</td><td>";
            h.text(r.bench) << "</td><td>";
            serialLink(h, r.sentSerial);
            h << "</td><td>";
            h.text(r.sentAt) << "</td><td>";
            serialLink(h, r.foundSerial);
            h << "</td></tr>";
        }
        h << "</tbody></table>";
    }
    if (d.failures.empty()) {
        h << "<p class=\"none\">今天没有看门狗超时、中止、重启或存疑的交换机。</p></section>";
        return;
    }
    h << "<p>共 ";
    h.num(d.failureCount) << " 台";
    // failureCount can be larger than the list handed in. For example, 57 and 20 read as 57 in
    // all, with the latest 20 shown below.
    if (d.failureCount > static_cast<long long>(d.failures.size())) {
        h << "，下面是最近的 ";
        h.num(static_cast<long long>(d.failures.size())) << " 台";
    }
    h << "。</p><table><thead><tr><th>结束</th><th>工位</th><th>串口</th><th>程序</th><th>结果</th>"
         "<th>序列号</th><th>行</th><th>MAC地址</th></tr></thead><tbody>";
    for (const auto &f : d.failures) {
        h << "<tr><td>";
        h.text(clockOf(f.ended)) << "</td><td>";
        h.text(f.bench) << "</td><td>";
        h.num(f.port) << "</td><td>";
        h.either(f.procedure == "mac", "MAC写入", "升级") << "</td><td class=\"result ";
        h.text(f.result) << "\">";
        h.text(resultName(f.result)) << "</td><td>";
        serialLink(h, f.serial);
        h << "</td><td>";
        // A negative row means no pool row, so the cell stays empty.
        if (f.row >= 0)
            h.num(f.row);
        h << "</td><td>";
        macLink(h, f.mac);
        h << "</td></tr>";
    }
    h << "</tbody></table></section>";
}

} // namespace

// The order of the checks decides the state. Offline wins over everything else. A watchdog of
// exactly 0 counts as expired. A positive watchdog counts from the last update plus the grace:
// with updatedAt 1000 and watchdog 30, the bench turns Stuck once now passes 1030 +
// kWatchdogGrace. A negative watchdog, or no update time, skips that check. Otherwise a started
// switch means Working, and none means Waiting.
TileState tileState(const BenchRow &b, double now) {
    if (!b.connected)
        return TileState::Offline;
    if (b.watchdog == 0)
        return TileState::Stuck;
    if (b.watchdog > 0 && b.updatedAt && now > *b.updatedAt + b.watchdog + kWatchdogGrace)
        return TileState::Stuck;
    return b.switchStarted.empty() ? TileState::Waiting : TileState::Working;
}

// Reads the first 19 characters, "YYYY-MM-DD HH:MM:SS", as if they were UTC. The result is
// comparable only with other results of this function. Only the date part is checked, by ymd.ok();
// the hour, minute and second fields are added as written.
std::optional<long long> localSeconds(std::string_view t) {
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':' ||
        !digits(t.substr(0, 4)) || !digits(t.substr(5, 2)) || !digits(t.substr(8, 2)) ||
        !digits(t.substr(11, 2)) || !digits(t.substr(14, 2)) || !digits(t.substr(17, 2)))
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day ymd{year{number(t.substr(0, 4))},
                             month{static_cast<unsigned>(number(t.substr(5, 2)))},
                             day{static_cast<unsigned>(number(t.substr(8, 2)))}};
    if (!ymd.ok())
        return std::nullopt;
    // Days since the epoch times 86400, plus the time of day; a time of 01:02:03 adds 3723.
    return sys_days{ymd}.time_since_epoch().count() * 86400LL + number(t.substr(11, 2)) * 3600LL +
           number(t.substr(14, 2)) * 60LL + number(t.substr(17, 2));
}

// Shows the two largest units and truncates the rest. 3725 gives "1 小时 2 分" and 90000 gives "1 天 1
// 小时". Negative values fall into the seconds branch.
std::string durationText(long long s) {
    if (s < 60)
        return plain(s) + " 秒";
    if (s < 3600)
        return plain(s / 60) + " 分 " + plain(s % 60) + " 秒";
    if (s < 86400)
        return plain(s / 3600) + " 小时 " + plain(s / 60 % 60) + " 分";
    return plain(s / 86400) + " 天 " + plain(s / 3600 % 24) + " 小时";
}

// Any result not in the list is shown as its raw text.
std::string resultName(std::string_view r) {
    if (r == "done")
        return "完成";
    if (r == "watchdog")
        return "看门狗超时";
    if (r == "aborted")
        return "中止";
    if (r == "restarted")
        return "程序重启";
    if (r == "doubt")
        return "存疑";
    return std::string(r);
}

// Trims spaces and tabs, lowercases, and turns hyphens into colons, so "AA-BB" and "aa:bb" give
// the same key in traceConflict.
std::string addressKey(std::string_view mac) {
    while (!mac.empty() && (mac.front() == ' ' || mac.front() == '\t'))
        mac.remove_prefix(1);
    while (!mac.empty() && (mac.back() == ' ' || mac.back() == '\t'))
        mac.remove_suffix(1);
    std::string k = lower(mac);
    std::replace(k.begin(), k.end(), '-', ':');
    return k;
}

// Estimates how long the free rows last at the past hour's write rate. For example, free 300 and
// writtenLastHour 120 give 2.5 hours, which is 9000 s, shown as "2 小时 30 分". The time is floored
// to whole minutes and never shown as less than one minute.
std::string poolOutlook(const PoolCounts &p, std::string_view nowLocal) {
    if (p.free == 0)
        return "没有空闲的行了：请导入新的列表。";
    if (p.writtenLastHour == 0)
        return "最近一小时没有写入MAC地址，无法估计空闲的行何时用完。";
    const double hours = static_cast<double>(p.free) / static_cast<double>(p.writtenLastHour);
    std::string s = "按最近一小时的速度（每小时 " + plain(p.writtenLastHour) + " 个），空闲的行约 ";
    const auto now = localSeconds(nowLocal);
    const long long seconds = static_cast<long long>(std::llround(hours * 3600));
    s += durationText(std::max(60LL, seconds - seconds % 60)) + "后用完";
    // The clock time of use-up is added only when nowLocal parses and the estimate is under 48
    // hours.
    if (now && hours < 48) {
        const long long at = *now + seconds;
        const std::time_t t = static_cast<std::time_t>(at);
        std::tm tm{};
        ::gmtime_r(&t, &tm); // the local wall clock read as UTC
        char buf[32];
        std::strftime(buf, sizeof buf, "%m-%d %H:%M", &tm);
        s += "（";
        s += buf;
        s += " 前后）";
    }
    return s + "。";
}

// Draws a stacked bar for each hour with one coloured segment per bench. Benches keep the order
// they were passed in; benches that appear only in the hour counts are added after, in the order
// they first appear. Colours are picked by that index modulo 16.
Html chartSvg(const std::vector<HourCount> &hours, const std::vector<std::string> &benches) {
    std::map<std::string, std::size_t> order;
    for (const auto &b : benches)
        order.emplace(b, order.size());
    std::vector<std::string> names = benches;
    for (const auto &c : hours)
        if (order.emplace(c.bench, order.size()).second)
            names.push_back(c.bench);
    // counts[hour][bench]
    std::vector<std::vector<long long>> counts(24, std::vector<long long>(names.size(), 0));
    long long top = 0;
    for (const auto &c : hours)
        if (c.hour >= 0 && c.hour < 24)
            counts[static_cast<std::size_t>(c.hour)][order[c.bench]] += c.count;
    for (const auto &h : counts) {
        long long sum = 0;
        for (const long long n : h)
            sum += n;
        top = std::max(top, sum);
    }
    // A round scale: 1, 2, 5 × 10^n steps, four of them.
    long long step = 1;
    for (long long decade = 1; step * 4 < top; decade *= 10)
        for (const long long m : {1, 2, 5})
            if (step * 4 < top)
                step = m * decade;
    const long long scaleTop = step * 4;
    const double left = 44, right = 12, topPad = 12, plotH = 220, width = 760, barGap = 4;
    // Each of the 24 slots is (760 − 44 − 12) / 24 ≈ 29.3 wide, and a bar is 4 narrower.
    const double plotW = width - left - right, slot = plotW / 24, barW = slot - barGap;
    // The legend holds four entries per row, and each row adds 20 to the SVG height.
    const double legendRows = std::ceil(static_cast<double>(names.size()) / 4.0);
    const double height = topPad + plotH + 28 + legendRows * 20 + 8;
    Html h;
    h << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" role=\"img\" viewBox=\"0 0 ";
    h.num(static_cast<long long>(width)) << " ";
    h.num(static_cast<long long>(height)) << "\"><title>今天每小时完成的交换机（按工位）</title>";
    for (int i = 0; i <= 4; ++i) {
        const double y = topPad + plotH - plotH * i / 4;
        h << "<line class=\"grid\" x1=\"";
        h.dec(left) << "\" x2=\"";
        h.dec(width - right) << "\" y1=\"";
        h.dec(y) << "\" y2=\"";
        h.dec(y) << "\"/><text class=\"axis\" x=\"";
        h.dec(left - 6) << "\" y=\"";
        h.dec(y + 4) << "\" text-anchor=\"end\">";
        // Grid labels use integer quarters of scaleTop; for scaleTop 20 they read 0, 5, 10, 15 and
        // 20.
        h.num(scaleTop * i / 4) << "</text>";
    }
    for (int hr = 0; hr < 24; ++hr) {
        const double x = left + slot * hr + barGap / 2;
        double y = topPad + plotH;
        long long sum = 0;
        for (std::size_t b = 0; b < names.size(); ++b) {
            const long long n = counts[static_cast<std::size_t>(hr)][b];
            if (n == 0)
                continue;
            sum += n;
            // Segments are scaled to scaleTop and stacked upward from the baseline. After the
            // loop, y is the top of the stack, where the total is placed.
            const double bh = plotH * static_cast<double>(n) / static_cast<double>(scaleTop);
            y -= bh;
            h << "<rect x=\"";
            h.dec(x) << "\" y=\"";
            h.dec(y) << "\" width=\"";
            h.dec(barW) << "\" height=\"";
            h.dec(bh) << "\" fill=\"" << kPalette[b % 16] << "\"><title>";
            h.text(names[b]) << " ";
            h.num(hr) << ":00–";
            h.num(hr + 1) << ":00 ";
            h.num(n) << " 台</title></rect>";
        }
        if (sum > 0) {
            h << "<text class=\"total\" x=\"";
            h.dec(x + barW / 2) << "\" y=\"";
            h.dec(y - 3) << "\" text-anchor=\"middle\">";
            h.num(sum) << "</text>";
        }
        // Hours are labelled every other slot so the numbers do not crowd.
        if (hr % 2 == 0) {
            h << "<text class=\"axis\" x=\"";
            h.dec(x + barW / 2) << "\" y=\"";
            h.dec(topPad + plotH + 16) << "\" text-anchor=\"middle\">";
            h.num(hr) << "</text>";
        }
    }
    for (std::size_t b = 0; b < names.size(); ++b) {
        const double x = left + static_cast<double>(b % 4) * (plotW / 4);
        const double y = topPad + plotH + 28 + static_cast<double>(b / 4) * 20;
        h << "<rect x=\"";
        h.dec(x) << "\" y=\"";
        h.dec(y) << "\" width=\"12\" height=\"12\" fill=\"" << kPalette[b % 16] << "\"/>";
        h << "<text class=\"legend\" x=\"";
        h.dec(x + 16) << "\" y=\"";
        h.dec(y + 11) << "\">";
        h.text(names[b]) << "</text>";
    }
    h << "</svg>";
    return h;
}

// Each record must pass app::recordTime. Its first 12 characters are the time, character 13 is the
// direction and the text starts at 15. Records marked '>' are the sent side and are kept with
// control characters removed. Received text is replayed: CR returns to column 0 and overwrites, BS
// steps back one column, TAB moves to the next multiple of 8, ESC [ … sequences are skipped, and
// other control characters show nothing. Each line carries the time of the record where its first
// visible character arrived.
TermView terminalView(std::string_view text, bool cut) {
    TermView v;
    v.cut = cut;
    // A part kept from its end may begin inside a record.
    if (cut) {
        const std::size_t nl = text.find('\n');
        // When the text is cut, everything up to the first newline is dropped. Without any
        // newline, nothing is left.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    std::u16string line;
    std::size_t col = 0;
    std::string lineTime;
    bool open = false;
    // The escape state carries over from record to record, so a sequence split across two records
    // is still skipped.
    enum class Esc { None, Start, Csi } esc = Esc::None;
    const auto endLine = [&] {
        v.lines.push_back({lineTime, legacy::toUtf8(line)});
        line.clear();
        col = 0;
        open = false;
    };
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view rec = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!app::recordTime(rec))
            continue;
        const std::string time(rec.substr(0, 12));
        const std::u16string chars = app::unescapeLog(rec.substr(15));
        if (rec[13] == '>') {
            std::u16string shown;
            for (const char16_t c : chars)
                if (c >= 0x20 && c != 0x7F)
                    shown += c;
            v.sent.push_back({time, legacy::toUtf8(shown)});
            continue;
        }
        for (const char16_t c : chars) {
            if (esc == Esc::Start) {
                // ESC followed by anything other than '[' drops that one following character.
                esc = c == u'[' ? Esc::Csi : Esc::None;
                continue;
            }
            if (esc == Esc::Csi) {
                if (c >= 0x40 && c <= 0x7E)
                    esc = Esc::None;
                continue;
            }
            if (!open) {
                lineTime = time;
                open = true;
            }
            if (c == u'\n') {
                endLine();
            } else if (c == u'\r') {
                col = 0;
            } else if (c == u'\b') {
                col = col > 0 ? col - 1 : 0;
            } else if (c == u'\t') {
                // Column 3 moves to 8 and column 8 moves to 16; cells already on the line are
                // overwritten with spaces.
                const std::size_t to = (col / 8 + 1) * 8;
                while (col < to) {
                    if (col < line.size())
                        line[col] = u' ';
                    else
                        line += u' ';
                    ++col;
                }
            } else if (c == 0x1B) {
                esc = Esc::Start;
            } else if (c < 0x20 || c == 0x7F) {
                // bell and the other control characters show nothing
            } else {
                // After a CR, characters overwrite the line in place, so "abc\rX" shows as "Xbc".
                if (col < line.size())
                    line[col] = c;
                else
                    line += c;
                ++col;
            }
        }
    }
    // A last line with no closing newline is kept only if it has characters. A line opened by a CR
    // or BS alone is dropped.
    if (open && !line.empty())
        endLine();
    return v;
}

// With bySerial set, collects the distinct normalised addresses from finished "mac" records and
// "written" pool rows; otherwise it collects their lowercased switch serials. If there is more
// than one distinct value, every record and row that supplied a value is flagged. c.records and
// c.rows line up index for index with t.records and t.rows, and unitPage relies on that.
TraceConflict traceConflict(const TraceData &t) {
    TraceConflict c;
    // A switch's addresses (by serial), or an address's switches (by address): from the records that wrote
    // one, and the pool's written rows.
    const auto valueOfRecord = [&](const UnitRow &r) -> std::string {
        if (r.result != "done" || r.procedure != "mac" || r.mac.empty())
            return {};
        return t.bySerial ? addressKey(r.mac) : lower(r.serial);
    };
    const auto valueOfRow = [&](const PoolRowFact &r) -> std::string {
        if (r.state != "written")
            return {};
        return t.bySerial ? addressKey(r.mac) : lower(r.switchSerial);
    };
    std::set<std::string> values;
    for (const auto &r : t.records)
        if (const auto v = valueOfRecord(r); !v.empty())
            values.insert(v);
    for (const auto &r : t.rows)
        if (const auto v = valueOfRow(r); !v.empty())
            values.insert(v);
    c.values.assign(values.begin(), values.end());
    const bool red = c.values.size() > 1;
    for (const auto &r : t.records)
        c.records.push_back(red && !valueOfRecord(r).empty());
    for (const auto &r : t.rows)
        c.rows.push_back(red && !valueOfRow(r).empty());
    return c;
}

// This is what /line returns and what the page script swaps into main#line every 2 seconds. The
// chart lists the benches in the same order as the tiles.
std::string lineFragment(const LineData &d) {
    Html h;
    h << "<p class=\"updated\">更新于 <time>";
    h.text(clockOf(d.nowLocal)) << "</time></p><section class=\"tiles\">";
    if (d.benches.empty())
        h << "<p class=\"none\">还没有工位连接过MAC池。</p>";
    for (const auto &b : d.benches)
        tile(h, b, d);
    h << "</section>";
    poolPart(h, d);
    h << "<section class=\"hours\"><h2>今天每小时完成的交换机</h2>";
    std::vector<std::string> names;
    for (const auto &b : d.benches)
        names.push_back(b.name);
    h.part(chartSvg(d.hours, names)) << "</section>";
    failuresPart(h, d);
    return h.take();
}

// The shell is built with an empty main#line. The fragment, already escaped HTML, is then inserted
// raw right after the marker, so the first load shows data before the first refresh. The marker is
// the literal written on the line above, so find succeeds.
std::string linePage(const LineData &d) {
    Html h;
    head(h, "生产线看板");
    h << "<header><h1>生产线看板</h1>";
    searchForm(h);
    h << "<p id=\"link\" class=\"link\" role=\"status\"></p></header><main id=\"line\">";
    h << "</main><footer>每 2 秒自动更新。</footer><script src=\"/app.js\"></script></body></html>\n";
    std::string page = h.take();
    const std::string_view mark = "<main id=\"line\">";
    page.insert(page.find(mark) + mark.size(), lineFragment(d));
    return page;
}

std::string unitPage(const TraceData &t) {
    Html h;
    // The key is joined into the title unescaped; head() and text() escape it when it is written.
    const std::string title = (t.bySerial ? "追踪序列号 " : "追踪MAC地址 ") + t.key;
    head(h, title);
    h << "<header><h1><a href=\"/\">生产线看板</a> › ";
    h.text(title) << "</h1>";
    searchForm(h);
    h << "</header><main class=\"trace\">";
    const TraceConflict c = traceConflict(t);
    if (c.any()) {
        // The banner lists each distinct conflicting value as a link: addresses when tracing a
        // serial, serials when tracing an address.
        h << "<p class=\"alarm banner\">";
        h.either(t.bySerial, "这台交换机得到了不止一个MAC地址：", "这个MAC地址在不止一台交换机上：");
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            if (i)
                h << "、";
            if (t.bySerial)
                macLink(h, c.values[i]);
            else
                serialLink(h, c.values[i]);
        }
        h << "</p>";
    }
    // With nothing found, the page closes main, body and html here and returns early.
    if (t.records.empty() && t.rows.empty()) {
        h << "<p class=\"none\">没有找到";
        h.either(t.bySerial, "这台交换机", "这个MAC地址") << "的记录。</p></main></body></html>\n";
        return h.take();
    }
    if (!t.rows.empty()) {
        h << "<h2>MAC池中的行</h2><table><thead><tr><th>行</th><th>列表序列号</th><th>MAC地址</th><th>状态</"
             "th>"
             "<th>工位</th><th>写入的交换机</th><th>写入时间</th><th>发往的交换机</th><th>发出时间</th></tr>"
             "</thead><tbody>";
        for (std::size_t i = 0; i < t.rows.size(); ++i) {
            const auto &r = t.rows[i];
            // A row is shown red when it is part of a conflict or when its own state is doubt.
            if (c.rows[i] || r.state == "doubt")
                h << "<tr class=\"alarm\"><td>";
            else
                h << "<tr><td>";
            h.num(r.index) << "</td><td>";
            h.text(r.serial) << "</td><td>";
            macLink(h, r.mac);
            h << "</td><td>";
            static const std::pair<const char *, const char *> states[] = {{"free", "空闲"},
                                                                           {"claimed", "占用"},
                                                                           {"written", "已写入"},
                                                                           {"spoiled", "作废"},
                                                                           {"doubt", "存疑"}};
            // Known states are translated; any other state is shown as its raw text.
            std::string state = r.state;
            for (const auto &[k, name] : states)
                if (r.state == k)
                    state = name;
            h.text(state) << "</td><td>";
            h.text(r.bench) << "</td><td>";
            if (!r.switchSerial.empty())
                serialLink(h, r.switchSerial);
            h << "</td><td>";
            h.text(r.writtenAt) << "</td><td>";
            if (!r.sentSerial.empty())
                serialLink(h, r.sentSerial);
            h << "</td><td>";
            h.text(r.sentAt) << "</td></tr>";
        }
        h << "</tbody></table>";
    }
    h << "<h2>单台记录（";
    h.num(static_cast<long long>(t.records.size()));
    if (t.recordsLeftOut > 0) {
        h << "，另有更早的 ";
        h.num(t.recordsLeftOut) << " 条未显示";
    }
    h << "）</h2>";
    for (std::size_t i = 0; i < t.records.size(); ++i) {
        const auto &r = t.records[i];
        h.either(c.records[i], "<section class=\"record alarm\">", "<section class=\"record\">");
        h << "<table><tbody><tr><th>工位</th><td>";
        h.text(r.bench) << "</td><th>串口</th><td>";
        h.num(r.port) << "</td><th>程序</th><td>";
        h.either(r.procedure == "mac", "MAC写入", "升级") << "</td><th>结果</th><td class=\"result ";
        h.text(r.result) << "\">";
        h.text(resultName(r.result)) << "</td></tr><tr><th>开始</th><td>";
        h.text(r.started) << "</td><th>结束</th><td>";
        h.text(r.ended) << "</td><th>行</th><td>";
        if (r.row >= 0)
            h.num(r.row);
        h << "</td><th>MAC地址</th><td>";
        macLink(h, r.mac);
        h << "</td></tr><tr><th>序列号</th><td colspan=\"3\">";
        serialLink(h, r.serial);
        h << "</td><th>会话日志</th><td colspan=\"3\">";
        h.text(r.sessionLog) << "</td></tr></tbody></table>";
        if (r.sessionText.empty()) {
            h << "<p class=\"none\">没有这台交换机的会话日志。</p>";
        } else {
            const TermView v = terminalView(r.sessionText, r.sessionCut);
            h << "<details";
            // Only the last record's terminal view starts open.
            h.either(i + 1 == t.records.size(), " open", "") << "><summary>终端显示（";
            h.num(static_cast<long long>(v.lines.size())) << " 行）</summary>";
            if (v.cut)
                h << "<p class=\"cut\">…… 会话日志超过 1 MB，前面的部分已截去，只保留最后 1 MB。</p>";
            h << "<pre class=\"term\">";
            for (const auto &l : v.lines) {
                h << "<span class=\"t\">";
                h.text(l.time) << "</span> ";
                h.text(l.text) << "\n";
            }
            h << "</pre>";
            if (!v.sent.empty()) {
                h << "<details><summary>发送的内容（";
                h.num(static_cast<long long>(v.sent.size())) << " 行）</summary><pre class=\"term sent\">";
                for (const auto &l : v.sent) {
                    h << "<span class=\"t\">";
                    h.text(l.time) << "</span> ";
                    h.text(l.text) << "\n";
                }
                h << "</pre></details>";
            }
            h << "</details>";
        }
        h << "</section>";
    }
    h << "</main></body></html>\n";
    return h.take();
}

std::string askPage() {
    Html h;
    head(h, "追踪交换机或MAC地址");
    h << "<header><h1><a href=\"/\">生产线看板</a> › 追踪</h1>";
    searchForm(h);
    h << "</header><main><p>请输入交换机的序列号或MAC地址。</p></main></body></html>\n";
    return h.take();
}

std::string messagePage(std::string_view title, std::string_view message) {
    Html h;
    head(h, title);
    h << "<header><h1><a href=\"/\">生产线看板</a> › ";
    h.text(title) << "</h1></header><main><p>";
    h.text(message) << "</p></main></body></html>\n";
    return h.take();
}

// The busy flag keeps refreshes from overlapping when a fetch takes longer than 2 seconds. Any
// failed fetch or non-OK status shows the "lost" message until the next success clears it.
// innerHTML receives the fragment that lineFragment escaped on the server.
std::string_view pageScript() {
    return R"js('use strict';
// Fetches the line's part of the page every 2 seconds and puts it in place; the page itself stays.
(function () {
  const main = document.getElementById('line');
  const link = document.getElementById('link');
  if (!main) return;
  let busy = false;
  async function refresh() {
    if (busy) return;
    busy = true;
    try {
      const r = await fetch('/line', {cache: 'no-store'});
      if (!r.ok) throw new Error(String(r.status));
      main.innerHTML = await r.text();
      link.textContent = '';
      link.className = 'link';
    } catch (e) {
      link.textContent = '与看板服务器的连接中断，正在重试……';
      link.className = 'link lost';
    } finally {
      busy = false;
    }
  }
  setInterval(refresh, 2000);
})();
)js";
}

// The class names here (tile states, alarm, result.*, term, cut) are the ones the page builders
// above write.
std::string_view pageStyle() {
    return R"css(body{font-family:"Noto Sans CJK SC","Noto Sans SC",sans-serif;margin:0;background:#f4f5f7;color:#1d2330}
header{display:flex;flex-wrap:wrap;align-items:center;gap:1em;padding:.6em 1.2em;background:#263248;color:#fff}
header h1{font-size:1.3em;margin:0}header a{color:#fff;text-decoration:none}
.search label{margin-right:.5em}.search input{width:11em}
.link.lost{background:#c0392b;color:#fff;padding:.2em .6em;border-radius:4px}
main{padding:.8em 1.2em}footer{padding:.4em 1.2em;color:#667;font-size:.85em}
.updated{color:#667;font-size:.85em;margin:0 0 .5em}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(17em,1fr));gap:.7em}
.tile{border-radius:6px;padding:.5em .8em;border-left:8px solid;background:#fff;box-shadow:0 1px 2px #0002;font-size:.9em}
.tile h3{margin:.1em 0 .3em;font-size:1.15em}.tile p{margin:.25em 0;overflow-wrap:anywhere}
.tile.working{border-color:#27ae60;background:#eefaf2}.tile.waiting{border-color:#f0b429;background:#fffaeb}
.tile.stuck{border-color:#d63031;background:#fdecea}.tile.offline{border-color:#8a94a6;background:#eceef2;color:#5b6475}
.state{font-weight:bold}.status{color:#333}.port{color:#667;font-size:.9em}
.pool dl{display:flex;flex-wrap:wrap;gap:.6em;margin:.3em 0}.pool dl div{background:#fff;padding:.3em .9em;border-radius:6px;box-shadow:0 1px 2px #0002}
.pool dt{font-size:.85em;color:#667}.pool dd{margin:0;font-size:1.5em;font-weight:bold}
.alarm,.alarm td,.alarm dd{color:#c0392b}tr.alarm,section.record.alarm{background:#fdecea}
.banner{font-weight:bold;font-size:1.1em;padding:.5em;border:2px solid #c0392b;border-radius:6px}
svg.chart{width:100%;max-width:60em;background:#fff;border-radius:6px}
svg .grid{stroke:#dde}svg .axis,svg .legend,svg .total{font-size:11px;fill:#445}
table{border-collapse:collapse;background:#fff;font-size:.9em}td,th{border:1px solid #dde;padding:.2em .5em;text-align:left}
.result.watchdog,.result.doubt{color:#c0392b;font-weight:bold}.result.aborted,.result.restarted{color:#b9770e}
.none{color:#889}.record{margin:1em 0;padding:.5em;border-radius:6px;background:#fff}
pre.term{background:#111;color:#ddd;padding:.6em;overflow:auto;max-height:40em;font-size:.85em}
pre.term .t{color:#6a7}.cut{color:#b9770e}
)css";
}

} // namespace web
