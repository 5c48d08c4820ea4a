// The line's view on a private PostgreSQL server, over the loopback address:
//   - the line page ("/") for 16 benches and a day of 100,000 unit records (after 300,000 of earlier days),
//     read afresh for every request: median and 90th percentile of the whole HTTP request, and of making the
//     page from its records alone. Target: median at most 50 ms.
//   - `skarvel-pool serve` as it runs on a line: 16 benches report their status lines every second (through
//     the program's pool code) and a unit record every 30 s, while 5 browsers fetch the line's part every
//     2 s, for SKARVEL_WATCH_SECONDS (default 60): the CPU the server process used, as a share of one core,
//     and that of the PostgreSQL sessions serving it. Target: at most 2 % of a core.
// Run: cmake --build build --target bench_line_view && build/bench/bench_line_view
#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/LineQueries.h"
#include "pool/LineServer.h"
#include "pool/PgMacPool.h"
#include "pool/Schema.h"
#include "pool/pg_cluster.h"
#include "web/pages.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Converts a steady-clock duration to fractional milliseconds, so sub-millisecond timings are kept
// rather than truncated.
double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by value so sorting leaves the caller's copy alone; the median is element
// size/2 and p90 is element size*9/10, so for 100 runs they are indexes 50 and 90; an empty vector
// must not be passed.
void report(const char *what, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("%-58s %5zu runs  median %7.2f ms  p90 %7.2f ms\n", what, v.size(), v[v.size() / 2],
                v[v.size() * 9 / 10]);
}

// User + system CPU seconds of a process.
double cpuSeconds(int pid) {
    // If the process has gone the stream is empty, no ')' is found and 0 is returned.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // The command name in parentheses may hold spaces, so parsing starts after the last ')';
    // skipping ") " makes the first token field 3.
    const std::size_t close = s.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // Fields are counted from 3, so the 12th and 13th tokens read are fields 14 and 15, user and
    // system time in clock ticks.
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stod(field);
        if (i == 15)
            stime = std::stod(field);
    }
    // Ticks become seconds through the clock-tick rate, typically 100 per second.
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Local wall-clock time shifted by `shift` seconds, as "YYYY-MM-DD HH:MM:SS" (19 characters,
// within the 32-byte buffer).
std::string localTime(long long shift = 0) {
    const std::time_t t = std::time(nullptr) + shift;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

} // namespace

int main() {
    pgtest::Cluster server;
    const std::string db = server.createDatabase("line");
    pool::PgConn admin;
    pool::PgConn::Options o;
    // A long timeout lets the bulk inserts and VACUUM below finish on this connection.
    o.timeout = 600s;
    admin.open(db, o);
    pool::upgradeSchema(admin);
    // 50,000 list rows whose address bytes are n split into four bytes, e.g. n = 300 gives
    // SN0000300 with 00-1b-00-00-01-2c.
    std::string list = "serial\taddress\r\n";
    for (int n = 0; n < 50'000; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "SN%07d\t00-1b-%02x-%02x-%02x-%02x\r\n", n, (n >> 24) & 0xff,
                      (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
        list += line;
    }
    pool::importList(admin, legacy::fromUtf8(list));
    // `day` is today's midnight; todaySeconds is hours and minutes since then, e.g. 09:30 gives
    // 34,200, and never less than 3,600.
    const std::string now = localTime();
    const std::string day = now.substr(0, 10) + " 00:00:00";
    // Today's 100,000 records end before now, spread over the hours so far.
    const long long todaySeconds =
        std::max(3600L, std::stol(now.substr(11, 2)) * 3600L + std::stol(now.substr(14, 2)) * 60L);
    // Record g goes to bench g % 16, port 1 to 4, and starts g·(todaySeconds−60)/100,000 s after
    // midnight for 30 s, so the last ends 30 s before the current minute began; multiples of 97
    // are "watchdog", other multiples of 89 "aborted", the rest "done".
    admin.exec(R"sql(
INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, row_idx, mac, switch_serial, result,
                                  session_log)
SELECT 'u' || g, 'bench-' || lpad((g % 16)::text, 2, '0'), 1 + g % 4, 'mac',
       $1::timestamp + (g * $2::double precision / 100000 || ' s')::interval,
       $1::timestamp + (g * $2::double precision / 100000 + 30 || ' s')::interval, g,
       '00-1a-00-' || lpad(to_hex(g), 6, '0'), 'SN' || g,
       CASE WHEN g % 97 = 0 THEN 'watchdog' WHEN g % 89 = 0 THEN 'aborted' ELSE 'done' END,
       'logs/COM1-2026-12-14.log 09:00:00.000–09:00:30.000'
FROM generate_series(1, 100000) g)sql",
               {day, std::to_string(todaySeconds - 60)});
    // Earlier records run back from midnight one every 2.88 s, so 300,000 of them span 864,000 s,
    // i.e. ten days, each lasting 30 s.
    admin.exec(R"sql(
INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, row_idx, mac, switch_serial, result)
SELECT 'old' || g, 'bench-' || lpad((g % 16)::text, 2, '0'), 1, 'mac', $1::timestamp - (g * 2.88 || ' s')::interval,
       $1::timestamp - (g * 2.88 - 30 || ' s')::interval, NULL, NULL, 'OLD' || g, 'done'
FROM generate_series(1, 300000) g)sql",
               {day});
    // Refreshes the table's statistics after the bulk load so the timed queries are planned
    // against the data as it now stands.
    admin.exec("VACUUM ANALYZE skarvel.unit_records");
    admin.exec("CREATE ROLE viewer LOGIN");
    // The page server and the serve process both connect as this read-only viewer role.
    pool::grantRole(admin, "viewer", pool::RoleKind::Viewer);
    const std::string viewer = db + " user=viewer";

    // 16 benches connected, each with a status.
    std::vector<std::unique_ptr<pool::PgMacPool>> benches;
    for (int b = 0; b < 16; ++b) {
        char name[16];
        std::snprintf(name, sizeof name, "bench-%02d", b);
        // Bench names match the "bench-NN" values of the records inserted above; the notification
        // callback does nothing here.
        benches.push_back(std::make_unique<pool::PgMacPool>(pool::PoolConf{db, name}, [] {}));
    }
    // The watchdog counts down cyclically, e.g. tick 0 gives 120 and tick 5 gives 115; the switch
    // is shown as started `tick` seconds ago.
    const auto say = [&](int b, int tick) {
        pool::PgMacPool::Status s;
        s.procedure = u"upgrade";
        s.stage = u"已发送 BIOS.txt，等待 BIOS 升级成功提示";
        s.watchdog = 120 - tick % 120;
        s.portState = u"串口 1 已打开 9600,n,8,1  hold 1";
        s.text = u"机器控制 · 自动升级：已发送 BIOS.txt，等待 BIOS 升级成功提示  |  看门狗还剩 " +
                 legacy::fromUtf8(std::to_string(s.watchdog)) + u" 秒";
        s.switchSerial = u"SN-AT-HAND-" + legacy::fromUtf8(std::to_string(b));
        s.switchStarted = legacy::fromUtf8(localTime(-tick));
        benches[static_cast<std::size_t>(b)]->reportStatus(s);
    };
    for (int b = 0; b < 16; ++b)
        say(b, 0);
    std::this_thread::sleep_for(2s);

    // ---- the line page, read afresh for every request
    {
        pool::LineServer::Options so;
        so.conninfo = viewer;
        so.port = 0;
        // Port 0 lets the server pick a free port, read back through line.port(); a reuse of 0 ms
        // reads the page afresh for every request.
        so.reuse = 0ms;
        pool::LineServer line(so);
        std::u16string why;
        if (!line.start(why)) {
            std::fprintf(stderr, "%s\n", legacy::toUtf8(why).c_str());
            return 1;
        }
        std::thread serving([&] { line.run(); });
        httplib::Client client("127.0.0.1", line.port());
        client.set_keep_alive(true);
        std::vector<double> page, fragment;
        std::size_t bytes = 0;
        // Even requests fetch "/" and odd ones "/line"; the first 20 are warm-up, leaving 100
        // timings of each, and `bytes` ends as the size of request 219, a "/line" response.
        for (int i = 0; i < 220; ++i) {
            const auto t0 = Clock::now();
            const auto r = client.Get(i % 2 ? "/line" : "/");
            const double t = ms(Clock::now() - t0);
            if (!r || r->status != 200) {
                std::fprintf(stderr, "request failed\n");
                return 1;
            }
            if (i >= 20)
                (i % 2 ? fragment : page).push_back(t);
            bytes = r->body.size();
        }
        report("line page \"/\" over HTTP, read afresh (16 benches, 100k)", page);
        report("line part \"/line\" over HTTP, read afresh", fragment);
        std::vector<double> made, read;
        pool::PgConn c;
        c.open(viewer, {});
        std::vector<double> whole;
        pool::DayCounts counts;
        // The same DayCounts is passed on every call, so the day's counts carry over between
        // calls; the first 10 rounds also time a call without it, where the day is counted whole.
        for (int i = 0; i < 100; ++i) {
            auto t0 = Clock::now();
            const auto data = pool::readLine(c, pool::localNow(), &counts);
            read.push_back(ms(Clock::now() - t0));
            if (i < 10) {
                t0 = Clock::now();
                pool::readLine(c, pool::localNow());
                whole.push_back(ms(Clock::now() - t0));
            }
            t0 = Clock::now();
            const std::string p = web::linePage(data);
            made.push_back(ms(Clock::now() - t0));
        }
        report("  of which: the queries (readLine, the day's chart kept)", read);
        report("  (the queries with the day counted whole, once a day)", whole);
        // Each statement is timed 20 times and labelled by its first 40 characters after leading
        // newlines, with newlines turned into spaces.
        for (const auto &[sql, params] : pool::lineStatements(pool::localNow())) {
            std::vector<double> one;
            for (int i = 0; i < 20; ++i) {
                const auto t0 = Clock::now();
                c.exec(sql, params);
                one.push_back(ms(Clock::now() - t0));
            }
            std::string name = sql.substr(sql.find_first_not_of('\n'), 40);
            std::replace(name.begin(), name.end(), '\n', ' ');
            report(("    " + name).c_str(), one);
        }
        report("  of which: making the page from its records", made);
        std::printf("  (the line part is %zu bytes)\n", bytes);
        // The server is stopped before joining, since run() returns only after stop().
        line.stop();
        serving.join();
    }

    // ---- skarvel-pool serve while 16 benches report and 5 browsers watch
    const int seconds =
        std::getenv("SKARVEL_WATCH_SECONDS") ? std::atoi(std::getenv("SKARVEL_WATCH_SECONDS")) : 60;
    // The child's standard output goes into the pipe; the parent reads until a line ending in "/"
    // appears, the listen address, and gives up if the child exits first.
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::execl(SKARVEL_POOL_TOOL, SKARVEL_POOL_TOOL, "--db", viewer.c_str(), "serve", "--listen",
                "127.0.0.1:0", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    std::string said;
    char buf[256];
    while (said.find("/\n") == std::string::npos) {
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0)
            return 1;
        said.append(buf, static_cast<std::size_t>(n));
    }
    const std::string prefix = "http://127.0.0.1:";
    const int port = std::stoi(said.substr(said.find(prefix) + prefix.size()));
    std::this_thread::sleep_for(1s);
    std::atomic<bool> running{true};
    std::atomic<long> requests{0}, failures{0};
    std::vector<std::thread> browsers;
    // Each browser fetches "/" once, starts 400 ms·b later to spread them out, then fetches
    // "/line" about every 2 s in 100 ms steps so clearing `running` ends the wait quickly.
    for (int b = 0; b < 5; ++b)
        browsers.emplace_back([&, b] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.Get("/");
            std::this_thread::sleep_for(std::chrono::milliseconds(400 * b));
            while (running) {
                const auto r = client.Get("/line");
                ++requests;
                if (!r || r->status != 200)
                    ++failures;
                for (int i = 0; i < 20 && running; ++i)
                    std::this_thread::sleep_for(100ms);
            }
        });
    // The serve process's connections to the pool's server.
    std::vector<int> backends;
    {
        pool::PgConn c;
        c.open(db, {});
        std::this_thread::sleep_for(2s);
        // The serve process's sessions are found by their application name after a 2 s wait; only
        // sessions open at that moment are counted.
        const auto r =
            c.exec("SELECT pid FROM pg_stat_activity WHERE application_name = 'skarvel-pool serve'");
        for (int i = 0; i < r.rows(); ++i)
            backends.push_back(static_cast<int>(r.number(i, 0)));
    }
    const auto sumBackends = [&] {
        double s = 0;
        for (const int b : backends)
            s += cpuSeconds(b);
        return s;
    };
    // CPU is measured as the growth over the window, so work done at start-up is left out.
    const double cpu0 = cpuSeconds(pid), db0 = sumBackends();
    const auto t0 = Clock::now();
    for (int tick = 1; tick <= seconds; ++tick) {
        for (int b = 0; b < 16; ++b) {
            say(b, tick);
            // Each bench adds a record once every 30 ticks, staggered by 2 ticks per bench: bench
            // 0 at tick 30, bench 1 at tick 28, bench 15 at tick 30 too.
            if ((tick + b * 2) % 30 == 0) {
                ports::UnitRecord r;
                r.id = legacy::fromUtf8("w" + std::to_string(tick) + "-" + std::to_string(b));
                r.port = 1;
                r.procedure = ports::UnitProcedure::Upgrade;
                r.started = legacy::fromUtf8(localTime(-30));
                r.ended = legacy::fromUtf8(localTime());
                r.switchSerial = u"SN-W";
                r.result = ports::UnitResult::Done;
                benches[static_cast<std::size_t>(b)]->add(r);
            }
        }
        // Sleeping to an absolute deadline keeps ticks one second apart without drift from the
        // reporting time.
        std::this_thread::sleep_until(t0 + std::chrono::seconds(tick));
    }
    // The share of a core is 100·cpu/wall, e.g. 0.6 s over 60 s is 1 %.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = cpuSeconds(pid) - cpu0, dbCpu = sumBackends() - db0;
    running = false;
    for (auto &t : browsers)
        t.join();
    ::kill(pid, SIGTERM);
    // The exit code is printed only if the child exited; a death by signal prints −1.
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::printf("skarvel-pool serve, 16 benches reporting every second, 5 browsers every 2 s, %.0f s:\n",
                wall);
    std::printf("  %ld requests (%ld failed); server process CPU %.3f s = %.2f %% of a core; "
                "its PostgreSQL sessions (%zu) %.3f s = %.2f %% of a core; exit code %d after SIGTERM\n",
                requests.load(), failures.load(), cpu, 100 * cpu / wall, backends.size(), dbCpu,
                100 * dbCpu / wall, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
