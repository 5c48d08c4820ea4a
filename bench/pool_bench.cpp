// The MAC pool on a private PostgreSQL server with durable commits (every commit flushed to disk, as on a
// line's server), over its Unix socket:
//   - claim + confirm round trip through the program's own pool: from the confirmation of one row to the
//     next row in hand (the confirmation delivered, the next row claimed for the next switch's serial number
//     and bound to it), per row; one bench alone, then sixteen benches at once. Target: median at most 5 ms.
//   - importing a 100,000-row list with the list extraction's rules, from reading the file to the commit.
//     Target: at most 10 s.
// Run: cmake --build build --target bench_pool && build/bench/bench_pool
#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/PgMacPool.h"
#include "pool/Schema.h"
#include "pool/pg_cluster.h"
#include "ports/AppFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

std::string listText(int count) {
    std::string s = "serial\taddress\r\n";
    char line[64];
    for (int n = 0; n < count; ++n) {
        std::snprintf(line, sizeof line, "SN%07d\t00-1a-%02x-%02x-%02x-%02x\r\n", n, (n >> 24) & 0xff,
                      (n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff);
        s += line;
    }
    return s;
}

std::string freshPool(pgtest::Cluster &server, const std::string &name, int rows) {
    const auto conninfo = server.createDatabase(name);
    pool::PgConn db;
    pool::PgConn::Options o;
    o.timeout = 300s;
    db.open(conninfo, o);
    pool::upgradeSchema(db);
    if (rows > 0)
        pool::importList(db, legacy::fromUtf8(listText(rows)));
    return conninfo;
}

// One bench: claims a row for each switch (each its own serial number), confirms it, and measures from each
// confirmation to the next row in hand.
class Bench {
public:
    Bench(const std::string &conninfo, const std::string &name)
        : m_name(legacy::fromUtf8(name)), m_pool(pool::PoolConf{conninfo, name}, [this] { notified(); }) {}

    ports::Claim next() {
        const std::u16string serial =
            m_name + u"-SW" + legacy::plainNumber(static_cast<double>(++m_switches));
        for (;;) {
            unsigned long seen;
            {
                std::lock_guard lock(m_mutex);
                seen = m_generation;
            }
            const auto c = m_pool.claim(serial);
            if (c.state != ports::ClaimState::Waiting && c.state != ports::ClaimState::Unavailable)
                return c;
            std::unique_lock lock(m_mutex);
            m_cv.wait_for(lock, 1s, [&] { return m_generation != seen; });
        }
    }

    // Writes `rows` rows; returns the round trip of each but the first.
    std::vector<double> run(int rows) {
        std::vector<double> trips;
        if (m_row.state != ports::ClaimState::Ready)
            m_row = next();
        for (int i = 0; i < rows && m_row.state == ports::ClaimState::Ready; ++i) {
            const auto t0 = Clock::now();
            m_pool.confirm(m_row.row,
                           {m_name + u"-SW" + legacy::plainNumber(static_cast<double>(m_switches)), {}});
            m_row = next();
            if (m_row.state == ports::ClaimState::Ready)
                trips.push_back(ms(Clock::now() - t0));
        }
        return trips;
    }

private:
    void notified() {
        {
            std::lock_guard lock(m_mutex);
            ++m_generation;
        }
        m_cv.notify_all();
    }
    const std::u16string m_name;
    long long m_switches = 0;
    ports::Claim m_row{ports::ClaimState::Waiting, {}, {}, {}}; // the row in hand
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_generation = 0;
    pool::PgMacPool m_pool;
};

void report(const char *what, std::vector<double> trips) {
    if (trips.empty()) {
        std::printf("%-44s no trips\n", what);
        return;
    }
    std::sort(trips.begin(), trips.end());
    const auto at = [&](double q) {
        return trips[std::min(trips.size() - 1, static_cast<std::size_t>(q * trips.size()))];
    };
    std::printf("%-44s %6zu trips  median %6.2f ms  p99 %6.2f ms  max %7.2f ms\n", what, trips.size(),
                at(0.5), at(0.99), trips.back());
}

} // namespace

// The machine is shared: its load average goes with every figure.
void loadAverage(const char *when) {
    std::ifstream in("/proc/loadavg");
    std::string load;
    std::getline(in, load);
    std::printf("%-44s %s\n", when, load.c_str());
}

int main() {
    loadAverage("load average before");
    pgtest::Cluster server(pgtest::Cluster::Options{true});
    const std::filesystem::path folder = server.folder();

    {
        const auto conninfo = freshPool(server, "roundtrip1", 3000);
        Bench bench(conninfo, "bench-0");
        bench.run(100); // warm-up
        report("claim + confirm, one bench", bench.run(2000));
    }
    {
        constexpr int kBenches = 16;
        const auto conninfo = freshPool(server, "roundtrip16", kBenches * 400);
        std::vector<std::unique_ptr<Bench>> benches;
        for (int b = 0; b < kBenches; ++b)
            benches.push_back(std::make_unique<Bench>(conninfo, "bench-" + std::to_string(b)));
        std::vector<std::vector<double>> trips(kBenches);
        std::vector<std::thread> threads;
        const auto t0 = Clock::now();
        for (int b = 0; b < kBenches; ++b)
            threads.emplace_back([&, b] {
                trips[static_cast<std::size_t>(b)] = benches[static_cast<std::size_t>(b)]->run(380);
            });
        for (auto &t : threads)
            t.join();
        const double seconds = ms(Clock::now() - t0) / 1000;
        std::vector<double> all;
        for (const auto &t : trips)
            all.insert(all.end(), t.begin(), t.end());
        report("claim + confirm, sixteen benches at once", all);
        std::printf("%-44s %6.0f rows/s\n", "  rows written by the sixteen together",
                    static_cast<double>(all.size()) / seconds);
    }
    {
        const auto conninfo = freshPool(server, "import", 0);
        const auto file = folder / "list.txt";
        {
            std::ofstream out(file, std::ios::binary);
            out << listText(100000);
        }
        pool::PgConn db;
        pool::PgConn::Options o;
        o.timeout = 300s;
        db.open(conninfo, o);
        const auto t0 = Clock::now();
        const auto content = ports::AppFolder::readFile(file);
        const auto result = pool::importList(db, *content);
        const double seconds = ms(Clock::now() - t0) / 1000;
        std::printf("%-44s %6lld rows   %6.2f s  (%.1f us per row)\n", "import of a list", result.added,
                    seconds, seconds * 1e6 / static_cast<double>(std::max(1LL, result.added)));
        if (!result.problems.empty() || result.added != 100000) {
            std::printf("import refused or incomplete\n");
            return 1;
        }
    }
    loadAverage("load average after");
    return 0;
}
