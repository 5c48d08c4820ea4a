/*
 * Checks how each switch handled becomes a record, sent through the receive::unit* calls.
 * unitBegin opens the record. unitRow, unitSwitchSerial and unitWatchdog add to it, and unitEnd
 * closes it. Closing sends it to the units.server sink and appends one tab-separated line to
 * units-<date>.txt, which gets a header when the file is new. While a record is open it is kept in
 * unit-open.txt. unitsAtStart turns a record left there by a stopped program into a Restarted
 * record. The tests also check the time format, how the session log range is named (split at
 * midnight), and how the switch's serial number is taken from its output.
 */
#include "fakes/fakes.h"
#include "receive/units.h"

#include <gtest/gtest.h>

namespace {

using fakes::TestForm;
using fakes::u16;
using ports::UnitProcedure;
using ports::UnitResult;

// A fake server that keeps every record it is given, so tests can read fields the day file does
// not show.
class RecordingSink : public ports::UnitRecords {
public:
    void add(const ports::UnitRecord &r) override { records.push_back(r); }
    std::vector<ports::UnitRecord> records;
};

TEST(UnitRecords, TimesAreWrittenInFullFromTheClocksText) {
    // Single-digit month, day and hour are padded to two digits and slashes become dashes. Text
    // that is not a date-time is returned as it is.
    EXPECT_EQ(receive::unitTime(u"2026/1/5 9:03:01"), u"2026-01-05 09:03:01");
    EXPECT_EQ(receive::unitTime(u"2026/12/13 21:30:16"), u"2026-12-13 21:30:16");
    EXPECT_EQ(receive::unitTime(u"not a time"), u"not a time");
}

TEST(UnitRecords, ASwitchHandledIsOneLineInTheFileOfTheDayAndGoesToTheServer) {
    TestForm t;
    RecordingSink server;
    t.f.units.bench = u"bench-3";
    t.f.units.server = &server;
    t.f.MSComm1.CommPort = 4;
    t.clock.dateTime = u"2026/12/13 9:00:01";
    // The millisecond clock behind the session log names. The end time in the log range comes from
    // it, while the End column comes from dateTime.
    t.clock.localAtStart = 1'797'152'401'120; // 2026-12-13 09:00:01.120
    receive::unitBegin(t.f, UnitProcedure::Mac);
    t.clock.t += 2;
    // Calling unitBegin again while a record is open keeps that record: the Start column stays
    // 09:00:01 and only one record reaches the server.
    receive::unitBegin(t.f, UnitProcedure::Mac); // still the same switch
    receive::unitRow(t.f, 17, u"00-1a-2b-3c-4d-5e");
    // The tab in the serial number would break the tab-separated line, so the file shows it as "SW
    // 77".
    receive::unitSwitchSerial(t.f, u"SW\t77");
    t.clock.dateTime = u"2026/12/13 9:00:45";
    // Worked numbers: 01.120 + 2 + 42.883 = 46.003. So the log range ends at 09:00:46.003, while
    // the End column shows the clock text 09:00:45.
    t.clock.t += 42.883;
    receive::unitEnd(t.f, UnitResult::Done);
    receive::unitEnd(t.f, UnitResult::Aborted); // nothing open: nothing written

    ASSERT_EQ(server.records.size(), 1u);
    const auto id = fakes::u8(server.records[0].id);
    // The record id starts with the start time as digits, followed by a dash.
    EXPECT_EQ(id.rfind("20261213090001-", 0), 0u) << id;
    EXPECT_EQ(
        t.dir.read("units-2026-12-13.txt"),
        "开始\t结束\t工位\t串口\t程序\t结果\t行号\tMAC地址\t交换机序列号\t会话记录\t记录号\r\n"
        "2026-12-13 09:00:01\t2026-12-13 09:00:45\tbench-3\t4\tmac\tdone\t17\t00-1a-2b-3c-4d-5e\tSW 77\t"
        "logs/COM4-2026-12-13.log 09:00:01.120–09:00:46.003\t" +
            id + "\r\n");
    EXPECT_EQ(server.records[0].row, 17);
    EXPECT_EQ(server.records[0].result, UnitResult::Done);
    // unit-open.txt is left empty once the record has been ended.
    EXPECT_EQ(t.dir.read("unit-open.txt"), "");

    // The next switch, the next day: a file of its own, with its header.
    t.clock.dateTime = u"2026/12/14 7:59:59";
    // 09:00:46.003 plus 22 h 59 min 13 s is 07:59:59.003 on the next day. A new date means a new
    // file with its own header.
    t.clock.t += 22 * 3600 + 59 * 60 + 13;
    receive::unitBegin(t.f, UnitProcedure::Upgrade);
    // Ending at the same instant gives a zero-length log range, and the row, MAC and serial fields
    // are empty.
    receive::unitEnd(t.f, UnitResult::Aborted);
    ASSERT_EQ(server.records.size(), 2u);
    EXPECT_NE(server.records[1].id, server.records[0].id);
    EXPECT_EQ(t.dir.read("units-2026-12-14.txt"),
              "开始\t结束\t工位\t串口\t程序\t结果\t行号\tMAC地址\t交换机序列号\t会话记录\t记录号\r\n"
              "2026-12-14 07:59:59\t2026-12-14 07:59:59\tbench-3\t4\tupgrade\taborted\t\t\t\t"
              "logs/COM4-2026-12-14.log 07:59:59.003–07:59:59.003\t" +
                  fakes::u8(server.records[1].id) + "\r\n");
}

// The operator finds the switch's part of the session log by the files and times its record names; a switch
// handled across midnight is in two files.
TEST(UnitRecords, NameTheSessionLogFilesAndTimesOfTheSwitch) {
    // Each case starts c.begin seconds after the fake clock's 21:30:16.000 and runs for c.seconds.
    const struct {
        const char *name;
        double begin, seconds; // after 2026-12-12 21:30:16.000
        const char *part;
    } cases[] = {
        {"one day", 0.25, 95.5, "logs/COM2-2026-12-12.log 21:30:16.250–21:31:51.750"},
        {"across midnight", 8983.9, 8.2,
         "logs/COM2-2026-12-12.log 23:59:59.900–23:59:59.999; logs/COM2-2026-12-13.log "
         "00:00:00.000–00:00:08.100"},
        {"over a whole day", 8983.9, 86400.2,
         "logs/COM2-2026-12-12.log 23:59:59.900–23:59:59.999; logs/COM2-2026-12-13.log "
         "00:00:00.000–23:59:59.999; "
         "logs/COM2-2026-12-14.log 00:00:00.000–00:00:00.100"},
    };
    // Worked example for "across midnight": 8983.9 s is 2 h 29 min 43.9 s, so the record starts at
    // 23:59:59.900. The 12th's part ends at 23:59:59.999, and the 13th's part runs from
    // 00:00:00.000 to 00:00:08.100.
    for (const auto &c : cases) {
        TestForm t;
        RecordingSink server;
        t.f.units.server = &server;
        t.f.MSComm1.CommPort = 2;
        t.clock.t += c.begin;
        receive::unitBegin(t.f, UnitProcedure::Upgrade);
        t.clock.t += c.seconds;
        receive::unitEnd(t.f, UnitResult::Done);
        ASSERT_EQ(server.records.size(), 1u);
        EXPECT_EQ(fakes::u8(server.records[0].sessionLog), c.part) << c.name;
    }
    // Without a session log there is nothing to name.
    TestForm t;
    // The same platform as the fixture, except the last member, the session log, is nullptr.
    app::Form1 unlogged{app::Platform{t.serial, t.rtb1, t.rtb2, t.rtb3, t.surface, t.dialogs, t.clock,
                                      t.timers, t.events, t.folder, t.clipboard, nullptr}};
    RecordingSink server;
    unlogged.units.server = &server;
    receive::unitBegin(unlogged, UnitProcedure::Upgrade);
    receive::unitEnd(unlogged, UnitResult::Done);
    ASSERT_EQ(server.records.size(), 1u);
    EXPECT_EQ(server.records[0].sessionLog, u"");
}

// Once unitWatchdog is called, the recorded result is Watchdog, unless unitEnd reports Done.
TEST(UnitRecords, AWatchdogReportIsTheResultUnlessTheSwitchCompleted) {
    const struct {
        UnitResult end, recorded;
    } cases[] = {{UnitResult::Aborted, UnitResult::Watchdog},
                 {UnitResult::Restarted, UnitResult::Watchdog},
                 {UnitResult::Done, UnitResult::Done}};
    for (const auto &c : cases) {
        TestForm t;
        RecordingSink server;
        t.f.units.server = &server;
        receive::unitBegin(t.f, UnitProcedure::Upgrade);
        receive::unitWatchdog(t.f);
        receive::unitEnd(t.f, c.end);
        ASSERT_EQ(server.records.size(), 1u);
        EXPECT_EQ(server.records[0].result, c.recorded);
        // The next switch starts without it.
        receive::unitBegin(t.f, UnitProcedure::Upgrade);
        receive::unitEnd(t.f, UnitResult::Aborted);
        EXPECT_EQ(server.records.back().result, UnitResult::Aborted);
    }
}

TEST(UnitRecords, ASwitchBeingHandledWhenTheProgramStoppedIsRecordedAsRestartedAtTheNextStart) {
    TestForm t;
    t.f.units.bench = u"bench-1";
    t.clock.dateTime = u"2026/12/13 10:00:00";
    receive::unitBegin(t.f, UnitProcedure::Mac);
    receive::unitRow(t.f, 5, u"00-1a-2b-3c-4d-05");
    // The program is killed here; a new one starts on the folder.
    TestForm again;
    // Copying the open-record file into a fresh folder plays the part of the same folder seen by a
    // new program.
    std::filesystem::copy_file(t.dir.path() / "unit-open.txt", again.dir.path() / "unit-open.txt");
    RecordingSink server;
    again.f.units.server = &server;
    again.clock.dateTime = u"2026/12/13 10:02:00";
    receive::unitsAtStart(again.f);
    ASSERT_EQ(server.records.size(), 1u);
    EXPECT_EQ(server.records[0].result, UnitResult::Restarted);
    EXPECT_EQ(server.records[0].procedure, UnitProcedure::Mac);
    EXPECT_EQ(server.records[0].row, 5);
    EXPECT_EQ(server.records[0].mac, u"00-1a-2b-3c-4d-05");
    EXPECT_EQ(server.records[0].started, u"2026-12-13 10:00:00");
    // The start time comes from the saved record, and the end time is when the new program starts.
    EXPECT_EQ(server.records[0].ended, u"2026-12-13 10:02:00");
    EXPECT_EQ(server.records[0].id, t.f.units.record.id); // the same record: kept once by the server
    // Its part of the session log runs from its start to where the log of the stopped program ends.
    EXPECT_EQ(server.records[0].sessionLog, u"logs/COM1-2026-12-12.log 21:30:16.000–");
    // The saved record is used up: a second start sends nothing.
    receive::unitsAtStart(again.f);
    EXPECT_EQ(server.records.size(), 1u);
}

// The label is matched without regard to case, with or without a space before the colon. Trailing
// spaces are trimmed and the last label found wins. A line with no CRLF after it gives no serial
// number.
TEST(UnitRecords, TheSwitchsOwnSerialNumberIsTheLastOneItPrinted) {
    const struct {
        const char16_t *text, *serial;
    } cases[] = {
        {u"Skarvel SX-2400\r\nSerial number: SIM0001\r\nMemory test ... OK\r\n", u"SIM0001"},
        {u"SERIAL NUMBER:ab-12 \r\n", u"ab-12"},
        {u"Serial number: OLD\r\n...Serial Number : NEW\r\n", u"NEW"},
        {u"Serial number: SIM00", u""}, // cut off by the batch
        {u"no such line\r\n", u""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(receive::switchSerialIn(c.text), c.serial) << fakes::u8(c.text);
}

} // namespace
