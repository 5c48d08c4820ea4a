// The line's server over HTTP against the private PostgreSQL server, with benches simulated through the
// program's own pool code (PgMacPool): what each page shows, the read-only role, the tool's serve command and
// its stop on SIGTERM, and the queries of a large day served by indexes.
#include "legacy/text.h"
#include "pool/LineQueries.h"
#include "pool/Schema.h"
#include "web/html.h"
#include "web/web_support.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace webtest;
using pooltest::Bench;
using pooltest::queryValue;

// A row of 0 or more makes a Mac record for that pool row; the default -1 makes an Upgrade record.
// The port (3), start (localTime(-60)) and end (localTime(-5)) are fixed.
ports::UnitRecord unitRecord(const std::string &id, const std::string &serial, ports::UnitResult result,
                             long long row = -1, const std::string &mac = {}, const std::string &log = {}) {
    ports::UnitRecord r;
    r.id = legacy::fromUtf8(id);
    r.port = 3;
    r.procedure = row >= 0 ? ports::UnitProcedure::Mac : ports::UnitProcedure::Upgrade;
    r.started = legacy::fromUtf8(localTime(-60));
    r.ended = legacy::fromUtf8(localTime(-5));
    r.row = row;
    r.mac = legacy::fromUtf8(mac);
    r.switchSerial = legacy::fromUtf8(serial);
    r.result = result;
    r.sessionLog = legacy::fromUtf8(log);
    return r;
}

// The stage and port state are fixed. The switch start is set only when `atHand`, so a false value
// leaves no switch in progress.
pool::PgMacPool::Status status(std::u16string procedure, std::u16string text, int watchdog,
                               std::u16string serial, bool atHand) {
    pool::PgMacPool::Status s;
    s.procedure = std::move(procedure);
    s.stage = u"阶段";
    s.watchdog = watchdog;
    s.portState = u"串口 3 已打开 9600,n,8,1  hold 1";
    s.text = std::move(text);
    s.switchSerial = std::move(serial);
    if (atHand)
        s.switchStarted = legacy::fromUtf8(localTime(-90));
    return s;
}

// The returned text runs from the <article that opens the bench's tile up to, but not including,
// its </article>. It is empty when the page has no tile for that bench.
std::string tileOf(const std::string &page, const std::string &bench) {
    const std::size_t at = page.find("data-bench=\"" + bench + "\"");
    if (at == std::string::npos)
        return {};
    const std::size_t begin = page.rfind("<article", at);
    return page.substr(begin, page.find("</article>", at) - begin);
}

// Waits until the pool has neither unit records nor anything else left to deliver.
bool delivered(Bench &b) {
    return b.waitUntil([&] { return b.pool->undeliveredRecords() == 0 && b.pool->undelivered() == 0; });
}

TEST(LineServer, TheLinePageShowsWhatTheBenchesReport) {
    // The pool here has 50 rows, which the free count of 49 and written count of 1 below depend
    // on.
    Line line(50);
    Bench working(line.db, "bench-a"), waiting(line.db, "bench-b"), stuck(line.db, "bench-c"),
        gone(line.db, "bench-d");
    // bench-a writes a row to switch SN-A0, then has SN-A1 at hand, upgrading.
    const auto claim = working.claimFor(u"SN-A0");
    // The claim must be Ready, or there is no row to confirm.
    ASSERT_EQ(claim.state, ports::ClaimState::Ready);
    working.confirmWritten(claim.row, u"SN-A0");
    // The record carries the claimed row's index and MAC, so it shows as bench-a's previous switch
    // and as the one written row.
    working.pool->add(
        unitRecord("a0", "SN-A0", ports::UnitResult::Done, claim.row.index, legacy::toUtf8(claim.row.mac)));
    // Watchdog 100 is expected on the tile as 看门狗还剩 100 秒.
    working.pool->reportStatus(
        status(u"upgrade", u"机器控制 · 自动升级：已发送 BIOS.txt", 100, u"SN-A1", true));
    // No serial and no switch start, with the watchdog at -1: the tile is expected to be waiting.
    waiting.pool->reportStatus(
        status(u"mac", u"机器控制 · MAC 写入：等待下一台交换机的启动提示", -1, u"", false));
    // This watchdog record is the day's failure linked below, and the status that follows, with
    // its watchdog at 0, is expected to show as stuck.
    stuck.pool->add(unitRecord("c0", "SN-W", ports::UnitResult::Watchdog));
    stuck.pool->reportStatus(
        status(u"upgrade", u"机器控制 · 自动升级：等待 BIOS 升级成功提示", 0, u"SN-C1", true));
    // An empty status, followed by the reset of its pool, leaves bench-d with a status row but no
    // connection, so it is expected to show offline.
    gone.pool->reportStatus(status(u"", u"", -1, u"", false));
    // Only the benches that added records wait for delivery; the four status rows are then awaited
    // together.
    for (Bench *b : {&working, &stuck})
        ASSERT_TRUE(delivered(*b));
    ASSERT_TRUE(working.waitUntil(
        [&] { return queryValue(line.db, "SELECT count(*) FROM skarvel.bench_status") == "4"; }));
    gone.pool.reset(); // its program ended

    const auto page = line.get("/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.type, "text/html; charset=utf-8");
    // page.policy must allow scripts from the page's own origin, which is how app.js is loaded.
    EXPECT_TRUE(has(page.policy, "script-src 'self'"));
    const std::string a = tileOf(page.body, "bench-a");
    EXPECT_TRUE(has(a, "tile working"));
    EXPECT_TRUE(has(a, "已发送 BIOS.txt"));
    EXPECT_TRUE(has(a, "看门狗还剩 100 秒"));
    // The switch started 90 s before, so the text is cut after "1 分 3" and still holds whether 30
    // or 39 seconds have passed since then.
    EXPECT_TRUE(has(a, "当前交换机：<a href=\"/unit?serial=SN-A1\">SN-A1</a>，已 1 分 3")) << a;
    EXPECT_TRUE(has(a, "上一台：<span class=\"result done\">完成</span> <a href=\"/unit?serial=SN-A0\">"));
    EXPECT_TRUE(has(a, "串口 3 已打开 9600,n,8,1"));
    EXPECT_TRUE(has(a, " · 在线，自 "));
    EXPECT_TRUE(has(tileOf(page.body, "bench-b"), "tile waiting"));
    EXPECT_TRUE(has(tileOf(page.body, "bench-b"), "等待交换机"));
    EXPECT_TRUE(has(tileOf(page.body, "bench-c"), "tile stuck"));
    EXPECT_TRUE(has(tileOf(page.body, "bench-d"), "tile offline"));
    // The pool: 50 rows, one written.
    EXPECT_TRUE(has(page.body, "<dt>空闲</dt><dd>49</dd>"));
    EXPECT_TRUE(has(page.body, "<dt>已写入</dt><dd>1</dd>"));
    // The one written row counts as a rate of one per hour.
    EXPECT_TRUE(has(page.body, "每小时 1 个"));
    // The chart: bench-a's done switch in this hour.
    EXPECT_TRUE(has(page.body, "<svg"));
    // Characters 11–12 of the local time text are the hour; turning them into a number drops a
    // leading zero, so 09 becomes 9 in the chart label.
    EXPECT_TRUE(
        has(page.body, "bench-a " + std::to_string(std::stoi(localTime(-60).substr(11, 2))) + ":00–"));
    // The day's failures link to the switch.
    EXPECT_TRUE(
        has(page.body, "<td class=\"result watchdog\">看门狗超时</td><td><a href=\"/unit?serial=SN-W\">"));

    // /line is the tile list alone, without the page around it; app.js fetches it to refresh the
    // page.
    const auto fragment = line.get("/line");
    EXPECT_EQ(fragment.status, 200);
    EXPECT_FALSE(has(fragment.body, "<html"));
    EXPECT_TRUE(has(fragment.body, "data-bench=\"bench-a\""));
    EXPECT_TRUE(has(line.get("/app.js").type, "javascript"));
    EXPECT_TRUE(has(line.get("/app.js").body, "fetch('/line'"));
    const auto missing = line.get("/nothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(has(missing.body, "没有这个页面"));
    // No page, the 404 and the empty trace included, may hold kSecret.
    for (const std::string path : {"/", "/line", "/unit?serial=SN-A0", "/nothing", "/unit"})
        EXPECT_FALSE(has(line.get(path).body, kSecret)) << path;
}

// A switch's records with its part of the session log, read by the bench from its log files on the pool's
// thread, shown as the terminal showed it; a switch with two addresses in red.
TEST(LineServer, TraceShowsEveryRecordOfASwitchOrAnAddressWithItsSessionLog) {
    Line line(50);
    auto options = Bench::quick();
    options.logSettle = 50ms;
    Bench bench(line.db, "bench-t", options);
    // The bench is restarted after its folder is set, so the pool runs with the changed options.
    bench.options.folder = bench.dir.path();
    bench.restart();
    // The first ten characters of the local time are the date that names today's log file.
    const std::string today = localTime().substr(0, 10);
    std::filesystem::create_directories(bench.dir.path() / "logs");
    // Each line is a time, a direction and a text ending in literal \r\n marks. The trace
    // assertions expect the page to show the text without them.
    std::string log = "08:59:59.000 < before the switch\\r\\n\n"
                      "09:00:00.100 < BIOS BOOTING\\r\\n\n"
                      "09:00:01.000 < Serial number: SN-T1\\r\\n\n"
                      "09:00:02.000 > setmac\\r\n"
                      "09:00:02.500 < <script>alert(1)</script> OK\\r\\n\n"
                      "09:00:11.000 < after the switch\\r\\n\n";
    bench.dir.write("logs/COM3-" + today + ".log", log);
    const auto claim = bench.claimFor(u"SN-T1");
    ASSERT_EQ(claim.state, ports::ClaimState::Ready);
    bench.confirmWritten(claim.row, u"SN-T1");
    const std::string mac = legacy::toUtf8(claim.row.mac); // dash form
    // The record's log reference names the file and the range 09:00:00.000–09:00:10.000. The lines
    // at 08:59:59 and 09:00:11 fall outside it.
    bench.pool->add(unitRecord("t1", "SN-T1", ports::UnitResult::Done, claim.row.index, mac,
                               "logs/COM3-" + today + ".log 09:00:00.000\u201309:00:10.000"));
    // A switch whose part is over 1 MB: the pool keeps its last 1 MB and says so.
    std::string big;
    // Each line is about 70 bytes (15 for time and direction, 40 x's, " line N", the literal \r\n
    // and a newline). 30,000 of them make about 2 MB. The seconds cycle through 00–59, so every
    // line lies inside the record's range.
    for (int i = 0; i < 30'000; ++i)
        big += "10:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ".000 < " +
               std::string(40, 'x') + " line " + std::to_string(i) + "\\r\\n\n";
    bench.dir.write("logs/COM4-2026-01-02.log", big);
    auto bigRecord = unitRecord("t2", "SN-BIG", ports::UnitResult::Aborted, -1, {},
                                "logs/COM4-2026-01-02.log 10:00:00.000\u201310:00:59.999");
    bench.pool->add(bigRecord);
    ASSERT_TRUE(delivered(bench));
    // The stored part runs from the first line inside the range up to the first line after it.
    EXPECT_EQ(queryValue(line.db, "SELECT session_text FROM skarvel.unit_records WHERE unit_id = 't1'"),
              log.substr(log.find("09:00:00.100"), log.find("09:00:11.000") - log.find("09:00:00.100")));
    // 't' is PostgreSQL's text form of a true boolean.
    EXPECT_EQ(queryValue(line.db, "SELECT session_text_cut FROM skarvel.unit_records WHERE unit_id = 't2'"),
              "t");
    // 1048576 bytes is exactly 1 MB kept, from the end of the part.
    EXPECT_EQ(queryValue(line.db,
                         "SELECT octet_length(session_text) FROM skarvel.unit_records WHERE unit_id = 't2'"),
              "1048576");

    // By serial number, in any case.
    const auto bySerial = line.get("/unit?serial=sn-t1");
    ASSERT_EQ(bySerial.status, 200);
    EXPECT_TRUE(has(bySerial.body, "<td>bench-t</td><th>串口</th><td>3</td>"));
    EXPECT_TRUE(has(bySerial.body, "<span class=\"t\">09:00:00.100</span> BIOS BOOTING\n"));
    EXPECT_TRUE(has(bySerial.body,
                    "<span class=\"t\">09:00:02.500</span> &lt;script&gt;alert(1)&lt;/script&gt; OK\n"));
    EXPECT_TRUE(has(bySerial.body, "<span class=\"t\">09:00:02.000</span> setmac\n"));
    EXPECT_FALSE(has(bySerial.body, "before the switch"));
    EXPECT_FALSE(has(bySerial.body, "after the switch"));
    EXPECT_FALSE(has(bySerial.body, "alarm"));
    // By address, in the other form and case.
    std::string colon = mac;
    std::replace(colon.begin(), colon.end(), '-', ':');
    std::transform(colon.begin(), colon.end(), colon.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    const auto byMac = line.get("/unit?mac=" + colon);
    EXPECT_TRUE(has(byMac.body, "单台记录（1）"));
    EXPECT_TRUE(has(byMac.body, "<td>已写入</td><td>bench-t</td>"));
    EXPECT_FALSE(has(byMac.body, "alarm"));
    // The cut part says so.
    EXPECT_TRUE(has(line.get("/unit?serial=SN-BIG").body, "会话日志超过 1 MB，前面的部分已截去"));
    // A second address on the same switch (as a pool without the identity rules could give it): red.
    pool::PgConn admin;
    // This connection uses line.db itself rather than the viewer role, so it can insert.
    admin.open(line.db, {});
    // Row 9 with MAC 00-1a-00-00-00-09 gives SN-T1 a second address beside the one claimed above.
    admin.exec(
        "INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, row_idx, mac, "
        "switch_serial, result) VALUES ('x', 'bench-x', 1, 'mac', $1::timestamp, $1::timestamp, 9, "
        "'00-1a-00-00-00-09', 'SN-T1', 'done')",
        {localTime()});
    const auto red = line.get("/unit?serial=SN-T1");
    EXPECT_TRUE(has(red.body, "<p class=\"alarm banner\">这台交换机得到了不止一个MAC地址："));
    EXPECT_TRUE(has(red.body, "<section class=\"record alarm\">"));
    // Nothing asked, or nothing found.
    EXPECT_TRUE(has(line.get("/unit").body, "请输入交换机的序列号或MAC地址"));
    // %3Cscript%3E arrives decoded as <script>, and must be shown escaped both in the heading and
    // in the empty result.
    EXPECT_TRUE(has(line.get("/unit?serial=%3Cscript%3Ex").body, "追踪序列号 &lt;script&gt;x"));
    EXPECT_TRUE(has(line.get("/unit?serial=%3Cscript%3Ex").body, "没有找到这台交换机的记录"));
}

// Hostile texts a bench reports (its switches' serial numbers, its status line) reach the page as text,
// through the bench's own pool code and the server.
TEST(LineServer, HostileReportsShowAsText) {
    Line line(5);
    // Each string is used by one bench as its status text, its serial at hand and its record's
    // serial.
    const std::u16string hostile[] = {u"<script>alert(1)</script>", u"\"><img src=x onerror=alert(1)>",
                                      u"' onfocus='alert(1)", u"</article><iframe src=//x>"};
    std::vector<std::unique_ptr<Bench>> benches;
    for (std::size_t i = 0; i < std::size(hostile); ++i) {
        benches.push_back(std::make_unique<Bench>(line.db, "bench-" + std::to_string(i)));
        benches.back()->pool->reportStatus(status(u"upgrade", hostile[i], 50, hostile[i], true));
        benches.back()->pool->add(
            unitRecord("h" + std::to_string(i), legacy::toUtf8(hostile[i]), ports::UnitResult::Aborted));
    }
    for (auto &b : benches)
        ASSERT_TRUE(delivered(*b));
    // All four status rows must be stored, each with watchdog 50, before the page is read.
    ASSERT_TRUE(benches[0]->waitUntil([&] {
        return queryValue(line.db, "SELECT count(*) FROM skarvel.bench_status WHERE watchdog = 50") == "4";
    }));
    const std::string page = line.get("/").body;
    for (const auto &h : hostile) {
        // Each text must appear only in its escaped form.
        EXPECT_FALSE(has(page, legacy::toUtf8(h)));
        EXPECT_TRUE(has(page, web::escape(legacy::toUtf8(h))));
    }
    EXPECT_FALSE(has(page, "<img"));
    EXPECT_FALSE(has(page, "<iframe"));
    // find equals rfind only when "<script" occurs once or not at all, so no reported text adds a
    // second script tag.
    EXPECT_EQ(page.find("<script"), page.rfind("<script"));
    // The serial is query-encoded so the hostile text reaches the server whole.
    const std::string trace = line.get("/unit?serial=" + web::queryEncode(legacy::toUtf8(hostile[0]))).body;
    EXPECT_TRUE(has(trace, "单台记录（1）"));
    EXPECT_FALSE(has(trace, "<script>alert"));
}

TEST(LineServer, ServesOnlyWithARoleThatCanOnlyRead) {
    const std::string db = pooltest::freshPool();
    pooltest::createRole("web_bench_r");
    pool::PgConn admin;
    admin.open(db, {});
    pool::grantRole(admin, "web_bench_r", pool::RoleKind::Bench);
    pooltest::createRole("web_writer_r");
    // This role can update the schema's tables, which the server is expected to refuse.
    admin.script(
        "GRANT USAGE ON SCHEMA skarvel TO web_writer_r; GRANT SELECT, UPDATE ON ALL TABLES IN SCHEMA "
        "skarvel TO web_writer_r");
    struct Case {
        std::string conninfo;
        std::string why; // empty: serves
    };
    // Each case pairs a connection with a part expected in the refusal text. The viewer role's
    // empty part means the server must start.
    const Case cases[] = {{db, "超级用户"},
                          {db + " user=web_bench_r", "不能读取"},
                          {db + " user=web_writer_r", "能改动MAC池的表"},
                          {viewerRole(db), ""}};
    for (const auto &c : cases) {
        pool::LineServer::Options o;
        o.conninfo = c.conninfo;
        // Port 0 leaves the choice of a free port to the system.
        o.port = 0;
        pool::LineServer server(o);
        std::u16string why;
        EXPECT_EQ(server.start(why), c.why.empty()) << legacy::toUtf8(why);
        EXPECT_TRUE(has(legacy::toUtf8(why), c.why)) << legacy::toUtf8(why);
    }
}

// skarvel-pool serve: the address it serves on, and a clean stop on SIGTERM.
TEST(LineServer, TheToolServesAndStopsOnSigterm) {
    Line line(5);
    fakes::TempFolder io;
    const auto out = io.path() / "out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The tool's standard output and error both go to the file `out`, which the parent reads.
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execl(SKARVEL_POOL_TOOL, SKARVEL_POOL_TOOL, "--db", line.viewer.c_str(), "serve", "--listen",
                "127.0.0.1:0", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // The pidfd becomes readable when the process ends, so poll can wait for its exit without
    // reaping it; waitpid reaps it later.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string said;
    // The output is read every 100 ms for up to 30 s, until the address line ends with "/\n". The
    // loop stops early if the tool has already exited.
    for (int i = 0; i < 300 && !has(said, "/\n"); ++i) {
        pollfd w{ended, POLLIN, 0};
        if (::poll(&w, 1, 100) == 1)
            break;
        said = io.read("out");
    }
    const std::string prefix = "生产线看板：http://127.0.0.1:";
    ASSERT_TRUE(has(said, prefix)) << said;
    const int port = std::stoi(said.substr(said.find(prefix) + prefix.size()));
    httplib::Client client("127.0.0.1", port);
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(has(page->body, "生产线看板"));
    ::kill(pid, SIGTERM);
    pollfd w{ended, POLLIN, 0};
    // The tool gets 10 s to exit after SIGTERM.
    EXPECT_EQ(::poll(&w, 1, 10000), 1) << "still running 10 s after SIGTERM";
    int st = 0;
    // If it is still running, SIGKILL ends it so that waitpid cannot hang.
    if (::poll(&w, 1, 0) != 1)
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
    ::close(ended);
    // A stop on SIGTERM must still end with exit status 0.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_TRUE(has(io.read("out"), "看板已停止。"));
}

// A day of 100,000 unit records after ten days of 30,000: every statement of the pages is served by an index
// of the unit records (what a page costs does not grow with the line's history).
TEST(LineServer, ALargeDayIsReadThroughIndexes) {
    const std::string db = pooltest::freshPool();
    pool::PgConn admin;
    pool::PgConn::Options o;
    // The bulk inserts of hundreds of thousands of rows get a 300 s limit.
    o.timeout = 300s;
    admin.open(db, o);
    const std::string day = localTime().substr(0, 10);
    // One record every 0.8 s from midnight: the last starts at 80,000 s (22:13:20), so all lie in
    // the day. Every 50th is a watchdog (2,000), leaving 98,000 done, the chart total expected
    // below.
    admin.exec(R"sql(
INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, row_idx, mac, switch_serial, result)
SELECT 'u' || g, 'bench-' || (g % 16), 1, 'mac', $1::timestamp + (g * 0.8 || ' s')::interval,
       $1::timestamp + (g * 0.8 + 40 || ' s')::interval, g, '00-1a-00-' || lpad(to_hex(g), 6, '0'), 'SN' || g,
       CASE WHEN g % 50 = 0 THEN 'watchdog' ELSE 'done' END
FROM generate_series(1, 100000) g)sql",
               {day + " 00:00:00"});
    // These 300,000 earlier records start one every 28.8 s before midnight and have no row or MAC.
    admin.exec(R"sql(
INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, row_idx, mac, switch_serial, result)
SELECT 'old' || g, 'bench-' || (g % 16), 1, 'mac', $1::timestamp - (g * 28.8 || ' s')::interval,
       $1::timestamp - (g * 28.8 - 40 || ' s')::interval, NULL, NULL, 'OLD' || g, 'done'
FROM generate_series(1, 300000) g)sql",
               {day + " 00:00:00"});
    // The 16 benches match the bench-0 to bench-15 names used in the records.
    admin.exec("INSERT INTO skarvel.benches (name) SELECT 'bench-' || g FROM generate_series(0, 15) g");
    // ANALYZE gives the planner statistics for the rows just inserted, so the plans below reflect
    // them.
    admin.exec("ANALYZE");
    for (const auto &[sql, params] : pool::lineStatements(day + " 12:00:00")) {
        // ANALYZE runs each statement so the plan shows real row counts; TIMING OFF leaves out the
        // per-node times.
        const pool::PgRows plan = admin.exec("EXPLAIN (ANALYZE, TIMING OFF) " + sql, params);
        std::string text;
        long long removed = 0;
        for (int i = 0; i < plan.rows(); ++i) {
            const std::string line = plan.text(i, 0);
            text += line + "\n";
            // "Rows Removed by Filter: " is 24 characters. Its count is summed over every node of
            // the plan.
            const std::size_t at = line.find("Rows Removed by Filter: ");
            if (at != std::string::npos)
                removed += std::stoll(line.substr(at + 24));
        }
        EXPECT_FALSE(has(text, "Seq Scan on unit_records")) << sql << "\n" << text;
        // An index that does not fit the statement reads the records of every day only to drop them.
        EXPECT_LT(removed, 20000) << sql << "\n" << text;
    }
    // The chart of the day is counted whole once; later readings count only the records that arrived since.
    pool::DayCounts counts;
    // The first reading with `counts` counts the whole day and keeps the totals in it.
    const auto first = pool::readLine(admin, day + " 12:00:00", &counts);
    admin.exec(
        "INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, result) VALUES "
        "('late', 'bench-3', 1, 'upgrade', $1::timestamp, $1::timestamp, 'done')",
        {day + " 05:30:00"});
    // This reading reuses `counts`, so only the late record should be added.
    const auto second = pool::readLine(admin, day + " 12:00:00", &counts);
    // A reading without `counts` counts the day from scratch, as the reference.
    const auto whole = pool::readLine(admin, day + " 12:00:00");
    long long total1 = 0, total2 = 0;
    for (const auto &h : first.hours)
        total1 += h.count;
    for (const auto &h : second.hours)
        total2 += h.count;
    // 98,000 done records; the late 'done' record at 05:30 brings the second reading to 98,001.
    EXPECT_EQ(total1, 98000);
    EXPECT_EQ(total2, 98001);
    // Comparing per bench and hour shows the added reading matches the full one bucket for bucket,
    // not just in total.
    std::map<std::pair<std::string, int>, long long> a, b;
    for (const auto &h : second.hours)
        a[{h.bench, h.hour}] = h.count;
    for (const auto &h : whole.hours)
        b[{h.bench, h.hour}] = h.count;
    EXPECT_EQ(a, b);
}

} // namespace
