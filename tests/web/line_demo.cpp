// A line of simulated benches on a pool, through the program's own pool code (PgMacPool): the day so far
// (unit records of the earlier hours, some of them failures), rows written and one in doubt, and then each
// bench's status line every second for a while: three working, one waiting for a switch, one stuck past its
// watchdog, one gone offline. For the line view's picture (scripts/line-view.sh).
//   line_demo CONNINFO [SECONDS]
#include "legacy/text.h"
#include "pool/PgMacPool.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::u16string u(const std::string &s) {
    return legacy::fromUtf8(s);
}

// Formats `t` as local `YYYY-MM-DD HH:MM:SS`; the 19 characters and the terminator fit in the
// 32-byte buffer.
std::string localTime(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// One pool client per bench name. The pool's callback, run when the pool has news, bumps
// `generation` and wakes any claim that is waiting. The callback holds `this`, so a bench must
// stay where it was built; `main` keeps each one behind a `unique_ptr` for that reason.
struct Bench {
    Bench(const std::string &conninfo, const std::string &n) : name(n) {
        pool = std::make_unique<pool::PgMacPool>(pool::PoolConf{conninfo, n}, [this] {
            std::lock_guard lock(mutex);
            ++generation;
            cv.notify_all();
        });
    }
    // Asks again while the pool answers Waiting. Each wait ends on the pool's notification or
    // after 100 ms, so the whole loop gives up after about 20 s and returns a default `Claim`.
    ports::Claim claim(const std::u16string &serial) {
        for (int i = 0; i < 200; ++i) {
            const auto c = pool->claim(serial);
            if (c.state != ports::ClaimState::Waiting)
                return c;
            std::unique_lock lock(mutex);
            cv.wait_for(lock, 100ms);
        }
        return {};
    }
    // Polls every 50 ms, at most 300 times (about 15 s), until no rows or records are left to
    // deliver, so the history is stored before the status ticks begin.
    void settle() {
        for (int i = 0; i < 300 && (pool->undelivered() > 0 || pool->undeliveredRecords() > 0); ++i)
            std::this_thread::sleep_for(50ms);
    }
    std::string name;
    std::unique_ptr<pool::PgMacPool> pool;
    std::mutex mutex;
    std::condition_variable cv;
    unsigned long generation = 0;
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: line_demo CONNINFO [SECONDS]\n");
        return 2;
    }
    const std::string conninfo = argv[1];
    // `atoi` gives 0 for text that is not a number, and then no status ticks run.
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    // A fixed seed gives the same draws on every run; only the times, which follow the clock,
    // differ.
    std::mt19937 random(7);
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    ::localtime_r(&now, &today);
    const std::time_t midnight = now - today.tm_hour * 3600 - today.tm_min * 60 - today.tm_sec;
    std::vector<std::unique_ptr<Bench>> benches;
    for (int b = 1; b <= 6; ++b) {
        char name[32];
        std::snprintf(name, sizeof name, "line1-bench%02d", b);
        benches.push_back(std::make_unique<Bench>(conninfo, name));
    }
    // The day so far: the shift began at 8 (or at midnight, before 8).
    const std::time_t shift = today.tm_hour >= 8 ? midnight + 8 * 3600 : midnight;
    // One counter for all benches, so every record's switch serial is unique: SW24-1001, SW24-1002
    // and so on.
    int serial = 1000;
    for (std::size_t b = 0; b < benches.size(); ++b) {
        Bench &bench = *benches[b];
        int unit = 0;
        // Bench b starts b·97 s after the shift, so benches are staggered; for b=2 that is
        // shift+194. Units come 240–499 s apart, and the loop stops once a unit would start within
        // 400 s of now.
        for (std::time_t t = shift + static_cast<int>(b) * 97; t + 400 < now; t += 240 + random() % 260) {
            ports::UnitRecord r;
            r.id = u("demo-" + std::to_string(++unit));
            // Ports cycle 1–4, so bench index 4 uses port 1 again.
            r.port = 1 + static_cast<int>(b % 4);
            r.started = u(localTime(t));
            r.ended = u(localTime(t + 180 + random() % 120));
            r.switchSerial = u("SW24-" + std::to_string(++serial));
            // A roll of 0–2 gives a watchdog failure (3%), 3–4 an abort (2%), and anything else
            // Done.
            const unsigned roll = random() % 100;
            r.result = roll < 3   ? ports::UnitResult::Watchdog
                       : roll < 5 ? ports::UnitResult::Aborted
                                  : ports::UnitResult::Done;
            // Only benches 4–6, and only every third finished unit, write a MAC. If the claim is
            // not Ready, the record is still added, but with no row or MAC.
            if (b >= 3 && r.result == ports::UnitResult::Done && unit % 3 == 0) {
                // MAC writing: a row of the pool for this switch, confirmed on it.
                const auto c = bench.claim(r.switchSerial);
                if (c.state == ports::ClaimState::Ready) {
                    bench.pool->confirm(c.row, {r.switchSerial, r.started});
                    r.procedure = ports::UnitProcedure::Mac;
                    r.row = c.row.index;
                    r.mac = c.row.mac;
                }
            }
            bench.pool->add(r);
        }
    }
    // One row sent to a switch that went away unconfirmed: in doubt.
    {
        // Bench 5 gets the one in-doubt row. Its unit record is an aborted MAC procedure that
        // carries no row or MAC.
        Bench &bench = *benches[4];
        const auto c = bench.claim(u"SW24-GONE-1");
        if (c.state == ports::ClaimState::Ready)
            bench.pool->inDoubt(c.row, {u"SW24-GONE-1", u(localTime(now - 600))}, u"SW24-9001");
        ports::UnitRecord r;
        r.id = u"demo-doubt";
        r.port = 1;
        r.procedure = ports::UnitProcedure::Mac;
        r.started = u(localTime(now - 700));
        r.ended = u(localTime(now - 600));
        r.switchSerial = u"SW24-GONE-1";
        r.result = ports::UnitResult::Aborted;
        bench.pool->add(r);
    }
    for (auto &b : benches)
        b->settle();

    const char16_t *stages[] = {u"等待启动提示 BIOS BOOTING[Ctrl+B Enter BIOS]...",
                                u"已发送 BIOS.txt，等待 BIOS 升级成功提示",
                                u"已发送 OS.txt，等待 OS 升级成功提示"};
    for (int tick = 0; tick < seconds; ++tick) {
        for (std::size_t b = 0; b < benches.size(); ++b) {
            Bench &bench = *benches[b];
            // A bench whose pool was reset after tick 2 reports nothing more.
            if (!bench.pool)
                continue;
            pool::PgMacPool::Status s;
            s.portState = u"串口 " + u(std::to_string(1 + b % 4)) + u" 已打开 9600,n,8,1  hold 1";
            if (b < 3) {
                // The stage moves on every 20 ticks, offset by bench: bench 0 shows stage 0 at
                // tick 0 and stage 1 at tick 20.
                const std::u16string stage = stages[(b + static_cast<std::size_t>(tick) / 20) % 3];
                s.procedure = u"upgrade";
                s.stage = stage;
                // Counts down from 120 to 1 and never reaches 0, offset 31 s per bench; bench 1 at
                // tick 0 shows 89.
                s.watchdog = 120 - (tick + static_cast<int>(b) * 31) % 120;
                s.text = u"机器控制 · 自动升级：" + stage + u"  |  看门狗还剩 " +
                         u(std::to_string(s.watchdog)) + u" 秒";
                s.switchSerial = u("SW24-" + std::to_string(2000 + b));
                // Fixed against the start time, so the switch's time at hand grows as the demo
                // runs.
                s.switchStarted = u(localTime(now - 95 - static_cast<int>(b) * 40));
            } else if (b == 3) {
                s.procedure = u"mac";
                s.stage = u"等待下一台交换机的启动提示";
                s.text =
                    u"机器控制 · MAC 写入（MAC池，工位 " + u(bench.name) + u"）：等待下一台交换机的启动提示";
            } else if (b == 4) {
                s.procedure = u"upgrade";
                s.stage = u"已发送 BIOS.txt，等待 BIOS 升级成功提示";
                // A watchdog of 0 with a switch at hand is what makes this tile show as stuck.
                s.watchdog = 0;
                s.text = u"机器控制 · 自动升级：已发送 BIOS.txt，等待 BIOS 升级成功提示";
                s.switchSerial = u"SW24-2004";
                s.switchStarted = u(localTime(now - 260));
            } else {
                s.text = u"";
            }
            bench.pool->reportStatus(s);
        }
        if (tick == 2)
            benches[5]->pool.reset(); // its program was closed
        std::this_thread::sleep_for(1s);
    }
    return 0;
}
