/*
 * Keeps one record for the switch being handled, in f.units, shared by every function here.
 * unitBegin opens it, and unitRow, unitSwitchSerial and unitWatchdog only change an open record,
 * so they must come after it. Each change is mirrored through keepOpen to the open file. unitEnd
 * writes the finished record to the day file and the pool server, then empties the open file.
 * unitsAtStart turns a record still in that file into a Restarted one.
 */
#include "receive/units.h"

#include "app/sessionlog.h"
#include "legacy/text.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <vector>

namespace receive {

namespace {

using app::Form1;
using app::Text;
using ports::UnitRecord;

// This file holds at most one record line; it is rewritten on each change and emptied when the
// record ends or is dropped.
const Text kOpenFile = u"/unit-open.txt";

Text twoDigits(int n) {
    // 7 gives "07" and 12 gives "12"; numbers of 100 and more keep all their digits.
    return (n < 10 ? u"0" : u"") + legacy::plainNumber(n);
}

Text field(std::u16string_view s) {
    Text out(s);
    // A TAB, CR or LF inside a value would split the field or end the line early, so each becomes
    // a blank.
    for (auto &c : out)
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    return out;
}

std::vector<Text> split(std::u16string_view line) {
    // It starts with one empty part, so an empty line gives one field and n TABs give n + 1
    // fields; CR and LF are dropped.
    std::vector<Text> parts(1);
    for (const char16_t c : line) {
        if (c == u'\t')
            parts.emplace_back();
        else if (c != u'\r' && c != u'\n')
            parts.back().push_back(c);
    }
    return parts;
}

// A record's own name: its start and a random part, so that two records of one bench never share it.
Text newId(const Text &started) {
    // One generator per process, seeded once; each call prints 64 random bits as 16 hex digits.
    static std::mt19937_64 random{std::random_device{}()};
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
    Text id;
    // Only the digits of the start are kept: "2026-01-05 09:03:01" gives "20260105090301", then
    // "-" and the hex part.
    for (const char16_t c : started)
        if (c >= u'0' && c <= u'9')
            id.push_back(c);
    return id + u"-" + legacy::fromUtf8(hex);
}

Text now(Form1 &f) {
    return unitTime(f.clock.dateTimeText());
}

// Where the switch's part of the session log is, from its start to `endMs` (none: still going).
Text sessionLogPart(Form1 &f, std::optional<std::int64_t> endMs) {
    // Empty when the port keeps no session log.
    if (!f.MSComm1.sessionLog())
        return {};
    return legacy::fromUtf8(app::sessionLogStretch(f.units.record.port, f.units.startedMs, endMs));
}

void keepOpen(Form1 &f) {
    f.folder.rewrite(kOpenFile, unitLine(f.units.record));
}

void write(Form1 &f, const UnitRecord &r) {
    // The first ten characters of the end time are the date as unitTime writes it, so the record
    // goes to "/units-2026-01-05.txt".
    const Text name = u"/units-" + r.ended.substr(0, 10) + u".txt";
    std::error_code ec;
    // An error while checking counts as no file, so the header is written again.
    const bool fresh = !std::filesystem::exists(f.folder.path(name), ec);
    f.folder.append(name, (fresh ? unitHeader() : Text()) + unitLine(r));
    if (f.units.server)
        f.units.server->add(r);
}

} // namespace

Text unitTime(std::u16string_view dateTime) {
    // Each run of digits is one number: "2026/1/5 9:03:01" gives 2026, 1, 5, 9, 3, 1. Any other
    // count of numbers leaves the text unchanged.
    int parts[6] = {};
    int n = 0;
    bool inNumber = false;
    for (const char16_t c : dateTime) {
        if (c >= u'0' && c <= u'9') {
            if (!inNumber && n == 6)
                return Text(dateTime);
            if (!inNumber)
                ++n;
            inNumber = true;
            parts[n - 1] = parts[n - 1] * 10 + (c - u'0');
            // A part over 99999 also leaves the text unchanged, and it keeps the int from
            // overflowing.
            if (parts[n - 1] > 99999)
                return Text(dateTime);
        } else {
            inNumber = false;
        }
    }
    if (n != 6)
        return Text(dateTime);
    return legacy::plainNumber(parts[0]) + u"-" + twoDigits(parts[1]) + u"-" + twoDigits(parts[2]) + u" " +
           twoDigits(parts[3]) + u":" + twoDigits(parts[4]) + u":" + twoDigits(parts[5]);
}

Text unitHeader() {
    return u"开始\t结束\t工位\t串口\t程序\t结果\t行号\tMAC地址\t交换机序列号\t会话记录\t记录号\r\n";
}

Text unitLine(const UnitRecord &r) {
    return field(r.started) + u"\t" + field(r.ended) + u"\t" + field(r.bench) + u"\t" +
           legacy::plainNumber(r.port) + u"\t" + ports::unitProcedureName(r.procedure) + u"\t" +
           ports::unitResultName(r.result) + u"\t" +
           (r.row < 0 ? Text() : legacy::plainNumber(static_cast<double>(r.row))) + u"\t" + field(r.mac) +
           u"\t" + field(r.switchSerial) + u"\t" + field(r.sessionLog) + u"\t" + field(r.id) + u"\r\n";
}

void unitBegin(Form1 &f, ports::UnitProcedure procedure) {
    auto &u = f.units;
    // A second begin keeps the record that is already open.
    if (u.open)
        return;
    u.open = true;
    u.watchdog = false;
    u.record = UnitRecord{};
    u.record.bench = u.bench;
    u.record.port = f.MSComm1.CommPort;
    u.record.procedure = procedure;
    u.record.started = now(f);
    // The session-log stretch runs from here, both now and when the record ends.
    u.startedMs = f.clock.localMillis();
    // Kept open-ended until the switch is done: a program stopped meanwhile leaves it so.
    u.record.sessionLog = sessionLogPart(f, std::nullopt);
    u.record.id = newId(u.record.started);
    keepOpen(f);
}

void unitRow(Form1 &f, std::int64_t row, std::u16string_view mac) {
    // Nothing is rewritten when neither the row nor the address changed.
    if (!f.units.open || (f.units.record.row == row && f.units.record.mac == mac))
        return;
    f.units.record.row = row;
    f.units.record.mac.assign(mac);
    keepOpen(f);
}

void unitSwitchSerial(Form1 &f, std::u16string_view serial) {
    if (!f.units.open || serial.empty() || f.units.record.switchSerial == serial)
        return;
    f.units.record.switchSerial.assign(serial);
    keepOpen(f);
}

void unitWatchdog(Form1 &f) {
    f.units.watchdog = f.units.open;
}

void unitEnd(Form1 &f, ports::UnitResult result) {
    auto &u = f.units;
    if (!u.open)
        return;
    u.open = false;
    // Once unitWatchdog has flagged this record, any result other than Done is written as
    // Watchdog.
    u.record.result = result != ports::UnitResult::Done && u.watchdog ? ports::UnitResult::Watchdog : result;
    u.record.ended = now(f);
    u.record.sessionLog = sessionLogPart(f, f.clock.localMillis());
    write(f, u.record);
    f.folder.rewrite(kOpenFile, u"");
}

void unitDrop(Form1 &f) {
    if (!f.units.open)
        return;
    f.units.open = false;
    f.folder.rewrite(kOpenFile, u"");
}

void unitsAtStart(Form1 &f) {
    const auto kept = f.folder.read(kOpenFile);
    if (!kept || kept->empty())
        return;
    const auto p = split(*kept);
    // A line with fewer than eleven fields writes no record, but the open file is emptied either
    // way.
    if (p.size() >= 11) {
        UnitRecord r;
        r.started = p[0];
        r.bench = p[2];
        r.port = static_cast<int>(legacy::toNumber(p[3]));
        // Any procedure name other than "mac" is read back as Upgrade.
        r.procedure = p[4] == u"mac" ? ports::UnitProcedure::Mac : ports::UnitProcedure::Upgrade;
        r.row = p[6].empty() ? -1 : static_cast<std::int64_t>(legacy::toNumber(p[6]));
        r.mac = p[7];
        r.switchSerial = p[8];
        r.sessionLog = p[9];
        r.id = p[10];
        r.result = ports::UnitResult::Restarted;
        // The end time is this start, not the moment the program stopped.
        r.ended = now(f);
        write(f, r);
    }
    f.folder.rewrite(kOpenFile, u"");
}

Text switchSerialIn(std::u16string_view text) {
    static constexpr std::u16string_view kKey = u"serial number";
    const auto at = legacy::rfindIgnoringCase(text, kKey);
    if (at == Text::npos)
        return {};
    std::size_t p = at + kKey.size();
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t'))
        ++p;
    // Either an ASCII or a fullwidth colon may follow the key.
    if (p < text.size() && (text[p] == u':' || text[p] == u'：'))
        ++p;
    while (p < text.size() && (text[p] == u' ' || text[p] == u'\t'))
        ++p;
    std::size_t e = p;
    // The value ends at the first blank or control character, so "Serial number: SN123\r\n" gives
    // "SN123".
    while (e < text.size() && text[e] > u' ')
        ++e;
    // A number the text cuts off is not taken: its end is yet to come.
    return e < text.size() ? Text(text.substr(p, e - p)) : Text();
}

} // namespace receive
