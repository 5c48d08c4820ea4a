// The line's pages on plain records: what each page shows, the tiles' states, the session log as the terminal
// showed it, the red of a switch with two addresses, and every hostile value shown as text.
#include "web/pages.h"

#include <gtest/gtest.h>

namespace {

using namespace web;

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::size_t count(const std::string &text, const std::string &part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

BenchRow bench(const std::string &name) {
    BenchRow b;
    b.name = name;
    b.connected = true;
    b.connectedAt = 1000;
    b.updatedAt = 1000;
    return b;
}

LineData line() {
    LineData d;
    d.now = 1010;
    d.nowLocal = "2026-12-14 10:15:00";
    return d;
}

TEST(TileState, FromWhatTheBenchReported) {
    struct Case {
        const char *what;
        bool connected;
        int watchdog;
        double updatedAt;
        const char *switchStarted;
        TileState expected;
    };
    const Case cases[] = {
        {"not connected, though it was working", false, 30, 1000, "2026-12-14 10:00:00", TileState::Offline},
        {"a switch at hand", true, -1, 1000, "2026-12-14 10:00:00", TileState::Working},
        {"a switch at hand, its watchdog running", true, 100, 1000, "2026-12-14 10:00:00",
         TileState::Working},
        {"no switch", true, -1, 1000, "", TileState::Waiting},
        {"its watchdog reported for the switch at hand", true, 0, 1000, "2026-12-14 10:00:00",
         TileState::Stuck},
        {"its watchdog is overdue and the bench is silent", true, 3, 1000 - 3 - kWatchdogGrace - 1,
         "2026-12-14 10:00:00", TileState::Stuck},
        {"its watchdog is just due", true, 3, 1010 - 3 - kWatchdogGrace, "2026-12-14 10:00:00",
         TileState::Working},
    };
    for (const auto &c : cases) {
        BenchRow b = bench("b");
        b.connected = c.connected;
        b.watchdog = c.watchdog;
        b.updatedAt = c.updatedAt;
        b.switchStarted = c.switchStarted;
        EXPECT_EQ(tileState(b, 1010), c.expected) << c.what;
    }
}

TEST(LinePage, ShowsEachBenchThePoolTheChartAndTheFailures) {
    LineData d = line();
    BenchRow working = bench("bench-01");
    working.procedure = "upgrade";
    working.statusText = "机器控制 · 自动升级：已发送 BIOS.txt";
    working.portState = "串口 1 已打开 9600,n,8,1";
    working.switchSerial = "SN-A1";
    working.switchStarted = "2026-12-14 10:12:30";
    working.lastResult = "watchdog";
    working.lastSerial = "SN-A0";
    working.lastEnded = "2026-12-14 10:11:00";
    BenchRow offline = bench("bench-02");
    offline.connected = false;
    d.benches = {working, offline};
    d.pool = {500, 2, 120, 1, 1, 50};
    d.hours = {{"bench-01", 9, 12}, {"bench-02", 9, 3}, {"bench-01", 10, 4}};
    UnitRow failure;
    failure.bench = "bench-01";
    failure.result = "watchdog";
    failure.serial = "SN-A0";
    failure.mac = "00-1a-00-00-00-09";
    failure.ended = "2026-12-14 10:11:00";
    d.failures = {failure};
    d.failureCount = 1;
    PoolRowFact doubt;
    doubt.index = 7;
    doubt.mac = "00-1a-00-00-00-07";
    doubt.state = "doubt";
    doubt.sentSerial = "SN-X";
    d.doubts = {doubt};

    const std::string page = linePage(d);
    EXPECT_TRUE(has(page, "<article class=\"tile working\" data-bench=\"bench-01\">"));
    EXPECT_TRUE(has(page, "<article class=\"tile offline\" data-bench=\"bench-02\">"));
    EXPECT_TRUE(has(page, "已发送 BIOS.txt"));
    EXPECT_TRUE(has(page, "当前交换机：<a href=\"/unit?serial=SN-A1\">SN-A1</a>，已 2 分 30 秒"));
    EXPECT_TRUE(has(page, "上一台：<span class=\"result watchdog\">看门狗超时</span>"));
    EXPECT_TRUE(has(page, "<dt>空闲</dt><dd>500</dd>"));
    EXPECT_TRUE(has(page, "<dt>存疑</dt><dd>1</dd>"));
    // 500 free rows at 50 an hour: ten hours.
    EXPECT_TRUE(has(page, "每小时 50 个），空闲的行约 10 小时 0 分后用完（12-14 20:15 前后）"));
    // Hour 9 stacks both benches (15), hour 10 one.
    EXPECT_EQ(count(page, "<rect x="), 3u + 2u); // three bar parts, two legend boxes
    EXPECT_TRUE(has(page, ">15</text>"));
    EXPECT_TRUE(has(page, "bench-02 9:00–10:00 3 台"));
    EXPECT_TRUE(has(page, "<a href=\"/unit?mac=00-1a-00-00-00-09\">"));
    EXPECT_TRUE(has(page, "<a href=\"/unit?mac=00-1a-00-00-00-07\">"));
    EXPECT_TRUE(has(page, "<a href=\"/unit?serial=SN-X\">"));
    // The refreshing part is the page's main part, as is.
    EXPECT_TRUE(has(page, "<main id=\"line\">" + lineFragment(d) + "</main>"));
    EXPECT_EQ(count(page, "<script"), 1u);
    EXPECT_TRUE(has(page, "<script src=\"/app.js\"></script>"));
}

TEST(PoolOutlook, AtThisHoursPace) {
    EXPECT_EQ(poolOutlook({0, 0, 10, 0, 0, 5}, "2026-12-14 10:00:00"), "没有空闲的行了：请导入新的列表。");
    EXPECT_EQ(poolOutlook({10, 0, 0, 0, 0, 0}, "2026-12-14 10:00:00"),
              "最近一小时没有写入MAC地址，无法估计空闲的行何时用完。");
    EXPECT_EQ(poolOutlook({30, 0, 0, 0, 0, 60}, "2026-12-14 23:50:00"),
              "按最近一小时的速度（每小时 60 个），空闲的行约 30 分 0 秒后用完（12-15 00:20 前后）。");
    EXPECT_EQ(poolOutlook({100000, 0, 0, 0, 0, 10}, "2026-12-14 10:00:00"),
              "按最近一小时的速度（每小时 10 个），空闲的行约 416 天 16 小时后用完。");
}

TEST(TerminalView, ShowsTheReceivedStreamAsTheTerminalDid) {
    const std::string log = "09:00:01.000 < BIOS BOOTING\\r\\n\n"
                            "09:00:01.500 > \\x02\n"
                            "09:00:02.000 < Progress 10%\\rProgress 99%\\r\\n\n"
                            "09:00:03.000 < Boot]: mac\\x08\\x08c\\x1b[1;32mOK\\x1b[0m\\tdone\\r\\n\n"
                            "09:00:04.000 > setmac 00-1a-00-00-00-01\\r\n"
                            "09:00:05.000 < partial line\n";
    const TermView v = terminalView(log, false);
    ASSERT_EQ(v.lines.size(), 4u);
    EXPECT_EQ(v.lines[0].time, "09:00:01.000");
    EXPECT_EQ(v.lines[0].text, "BIOS BOOTING");
    EXPECT_EQ(v.lines[1].text, "Progress 99%"); // the carriage return wrote over the line
    EXPECT_EQ(v.lines[2].text, "Boot]: mcOK     done");
    EXPECT_EQ(v.lines[3].time, "09:00:05.000");
    EXPECT_EQ(v.lines[3].text, "partial line");
    ASSERT_EQ(v.sent.size(), 2u);
    EXPECT_EQ(v.sent[0].text, "");
    EXPECT_EQ(v.sent[1].text, "setmac 00-1a-00-00-00-01");
    EXPECT_EQ(v.sent[1].time, "09:00:04.000");

    // Kept from its end, the part's first line may be the end of a record: it is left out.
    const TermView cut = terminalView("0.000 < Boot\\r\\n\n09:00:06.000 < last\\r\\n\n", true);
    ASSERT_EQ(cut.lines.size(), 1u);
    EXPECT_EQ(cut.lines[0].text, "last");
    EXPECT_TRUE(cut.cut);
}

TEST(Trace, ASwitchWithTwoAddressesOrAnAddressOnTwoSwitchesIsRed) {
    const auto record = [](const char *serial, const char *mac, const char *result) {
        UnitRow r;
        r.procedure = "mac";
        r.serial = serial;
        r.mac = mac;
        r.result = result;
        return r;
    };
    TraceData t;
    t.bySerial = true;
    t.key = "SN1";
    // One address written twice (both forms, either case) and an aborted try: one address, no red.
    t.records = {record("SN1", "00-1A-00-00-00-01", "done"), record("SN1", "00:1a:00:00:00:01", "done"),
                 record("SN1", "00-1a-00-00-00-02", "aborted")};
    EXPECT_FALSE(traceConflict(t).any());
    EXPECT_FALSE(has(unitPage(t), "alarm"));
    // Another address written to it: both records in red, and the pool's row that holds the second.
    t.records.push_back(record("SN1", "00-1a-00-00-00-03", "done"));
    PoolRowFact row;
    row.state = "written";
    row.mac = "00-1a-00-00-00-03";
    row.switchSerial = "SN1";
    t.rows = {row};
    const TraceConflict c = traceConflict(t);
    EXPECT_TRUE(c.any());
    EXPECT_EQ(c.values, (std::vector<std::string>{"00:1a:00:00:00:01", "00:1a:00:00:00:03"}));
    EXPECT_EQ(c.records, (std::vector<bool>{true, true, false, true}));
    EXPECT_EQ(c.rows, (std::vector<bool>{true}));
    const std::string page = unitPage(t);
    EXPECT_TRUE(has(page, "<p class=\"alarm banner\">这台交换机得到了不止一个MAC地址："));
    EXPECT_EQ(count(page, "<section class=\"record alarm\">"), 3u);

    TraceData byMac;
    byMac.bySerial = false;
    byMac.key = "00-1a-00-00-00-01";
    byMac.records = {record("SN1", "00-1a-00-00-00-01", "done"), record("sn1", "00-1a-00-00-00-01", "done")};
    EXPECT_FALSE(traceConflict(byMac).any());
    byMac.records.push_back(record("SN2", "00-1a-00-00-00-01", "done"));
    EXPECT_TRUE(traceConflict(byMac).any());
    EXPECT_TRUE(has(unitPage(byMac), "这个MAC地址在不止一台交换机上："));
}

// Values from the line (switches, benches, status texts, session logs) with markup, quotes, control
// characters and broken UTF-8: every page shows them as text.
TEST(Escaping, HostileValuesShowAsTextOnEveryPage) {
    struct Case {
        std::string value;
        std::string shown; // as it must appear in the HTML
    };
    const Case cases[] = {
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
        {"' onmouseover='alert(1)", "&#39; onmouseover=&#39;alert(1)"},
        {"</pre></details><script>x</script>", "&lt;/pre&gt;&lt;/details&gt;&lt;script&gt;x&lt;/script&gt;"},
        {"a&amp;b", "a&amp;amp;b"},
        {"<!--", "&lt;!--"},
        {"]]><svg onload=alert(1)>", "]]&gt;&lt;svg onload=alert(1)&gt;"},
        {std::string("bell\x07"
                     "esc\x1b"
                     "del\x7f"),
         "bell\uFFFDesc\uFFFDdel\uFFFD"},
        {std::string("broken \xff\xfe utf8 \xe4\xb8"), "broken \uFFFD\uFFFD utf8 \uFFFD\uFFFD"},
    };
    for (const auto &c : cases) {
        LineData d = line();
        BenchRow b = bench(c.value);
        b.statusText = c.value;
        b.stage = c.value;
        b.portState = c.value;
        b.switchSerial = c.value;
        b.switchStarted = "2026-12-14 10:00:00";
        b.lastResult = c.value;
        b.lastSerial = c.value;
        b.lastMac = c.value;
        b.lastEnded = c.value;
        d.benches = {b};
        d.hours = {{c.value, 9, 2}};
        UnitRow u;
        u.bench = c.value;
        u.procedure = "mac";
        u.result = c.value;
        u.serial = c.value;
        u.mac = c.value;
        u.ended = c.value;
        u.started = c.value;
        u.sessionLog = c.value;
        // The session log holds the value as the switch sent it (escaped as the log escapes it).
        u.sessionText = "09:00:00.000 < " + c.value + "\\r\\n\n09:00:01.000 > " + c.value + "\n";
        d.failures = {u};
        d.failureCount = 1;
        PoolRowFact r;
        r.index = 1;
        r.mac = c.value;
        r.serial = c.value;
        r.state = "doubt";
        r.bench = c.value;
        r.sentSerial = c.value;
        r.foundSerial = c.value;
        r.sentAt = c.value;
        d.doubts = {r};
        TraceData t;
        t.key = c.value;
        t.records = {u};
        t.rows = {r};
        TraceData tm = t;
        tm.bySerial = false;
        for (const std::string &page :
             {linePage(d), lineFragment(d), unitPage(t), unitPage(tm), messagePage(c.value, c.value)}) {
            if (c.value.find('<') != std::string::npos) {
                EXPECT_FALSE(has(page, c.value)) << c.value;
            }
            EXPECT_TRUE(has(page, c.shown)) << c.value;
            // The only markup is the program's: one script, and only the page's own.
            EXPECT_LE(count(page, "<script"), 1u) << c.value;
            EXPECT_FALSE(has(page, "<img")) << c.value;
            EXPECT_FALSE(has(page, "<svg onload")) << c.value;
            EXPECT_FALSE(has(page, "' onmouseover")) << c.value;
        }
        // In a link, the value is a query value: percent-encoded, so it cannot end the attribute either.
        EXPECT_TRUE(has(lineFragment(d), "href=\"/unit?serial=" + escape(queryEncode(c.value)) + "\""));
    }
}

} // namespace

namespace {

// A part of the session log that was damaged or forged (a bench reports what it likes): read, never refused.
TEST(TerminalView, ADamagedLogIsShownNotRefused) {
    const TermView v = terminalView("09:00:00.000 < bad \\xZZ escape \\x4\n09:00:01.000 < end \\\n", false);
    ASSERT_EQ(v.lines.size(), 1u);
    EXPECT_EQ(v.lines[0].text, "bad xZZ escape x4end \\");
}

} // namespace
