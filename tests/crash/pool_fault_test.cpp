// A line of benches sharing one MAC pool, each a program killed with SIGKILL at random instants and started
// again, and the pool's server stopped in immediate mode (as by a crash) and started again, while each bench
// writes its own line of simulated switches. In the end no address is on two switches, every written row is
// on exactly the switch the server names, and no switch ever got an address its bench had not claimed.
#include "fakes/fakes.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/Schema.h"
#include "pool/pg_cluster.h"
#include "sim_process.h"
#include "station.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using skarvel::simtest::SimProcess;

constexpr int kBenches = 3;
constexpr int kSwitches = 10; // per bench: a line long enough for every kill to land
constexpr int kKills = 9;
constexpr int kServerCrashes = 3;

std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int countLines(const std::filesystem::path &p) {
    const std::string text = readFile(p);
    int n = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
        ++n;
    return n;
}

struct Bench {
    fakes::TempFolder home;
    std::string name;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<Station> station;
    int runs = 0;

    std::string serialOf(int i) const { return name + "-sw" + std::to_string(i); }
    int done() const { return countLines(home.path() / "macnamac.txt"); }
    // A fresh start: the switch it was writing is still on the bench (the first one its log does not list),
    // with the rest of its line behind it.
    void start() {
        station.reset();
        if (sim)
            sim->stop();
        std::string serials;
        for (int i = done(); i < kSwitches; ++i)
            serials += (serials.empty() ? "" : ",") + serialOf(i);
        sim = std::make_unique<SimProcess>(home.path().string(),
                                           std::vector<std::string>{"--serials", serials, "--boot-on-open",
                                                                    "--countdown-ms", "150",
                                                                    "--next-switch-ms", "300", "--mac-log",
                                                                    (home.path() / "sim-mac.log").string()});
        ASSERT_TRUE(sim->start()) << sim->errorOutput();
        station = std::make_unique<Station>(home.path(), runs++);
    }
};

TEST(PoolFaults, BenchesKilledAndTheServerCrashingNeverPutOneAddressOnTwoSwitches) {
    pgtest::Cluster server;
    const auto conninfo = server.createDatabase("line");
    {
        pool::PgConn db;
        db.open(conninfo, {});
        pool::upgradeSchema(db);
        std::string list;
        for (int i = 0; i < kBenches * kSwitches + 10; ++i)
            list += "L" + std::to_string(i) + "\t00-1a-2b-3c-4d-" + std::to_string(10 + i) + "\r\n";
        ASSERT_TRUE(pool::importList(db, fakes::u16(list)).problems.empty());
    }
    std::vector<std::unique_ptr<Bench>> benches;
    for (int b = 0; b < kBenches; ++b) {
        auto bench = std::make_unique<Bench>();
        bench->name = "bench" + std::to_string(b);
        bench->home.write("pool.conf", "bench = " + bench->name + "\nconnection = " + conninfo + "\n");
        bench->home.write("macna.txt", " 0 \r\n");
        bench->start();
        benches.push_back(std::move(bench));
    }

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int kills = 0, crashes = 0, turn = 0;
    const auto allDone = [&] {
        for (const auto &b : benches)
            if (b->done() < kSwitches)
                return false;
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + 240s;
    while (!allDone()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line makes no progress";
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(200, 900)(rng)));
        // A bench that still has switches to write killed at each turn, the server crashing at every third.
        std::vector<Bench *> busy;
        for (const auto &b : benches)
            if (b->done() < kSwitches)
                busy.push_back(b.get());
        if (kills < kKills && !busy.empty()) {
            Bench &b = *busy[rng() % busy.size()];
            b.station->kill();
            ++kills;
            b.start();
        }
        if (turn++ % 3 == 0 && crashes < kServerCrashes) {
            server.stop("immediate");
            ++crashes;
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::uniform_int_distribution<int>(300, 1500)(rng)));
            server.start();
        }
    }
    // A bench logs a confirmation before the server hears of it: the last ones reach the server once it is
    // back and the bench has reconnected.
    pool::PgConn db;
    db.open(conninfo, {});
    const auto writtenCount = [&] {
        return std::stoi(db.exec("SELECT count(*) FROM skarvel.mac_rows WHERE state = 'written'").text(0, 0));
    };
    const auto delivered = std::chrono::steady_clock::now() + 60s;
    while (writtenCount() < kBenches * kSwitches && std::chrono::steady_clock::now() < delivered)
        std::this_thread::sleep_for(100ms);
    for (auto &b : benches) {
        b->station->kill();
        b->sim->stop();
    }
    std::printf("%d kills, %d server crashes, seed %u\n", kills, crashes, seed);
    EXPECT_GE(kills, kKills / 2) << "the line ended before enough kills landed";
    EXPECT_GE(crashes, 1);

    // Every address any switch stored: on one switch only, and a row its own bench held.
    std::map<std::string, std::set<std::string>> switchesOf;  // address -> switches that stored it
    std::map<std::string, std::set<std::string>> addressesOf; // switch -> addresses it stored
    for (const auto &b : benches) {
        std::istringstream in(readFile(b->home.path() / "sim-mac.log"));
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string tag, serial, mac;
            words >> tag >> serial >> mac;
            switchesOf[mac].insert(serial);
            addressesOf[serial].insert(mac);
            const auto row = db.exec("SELECT state, bench FROM skarvel.mac_rows WHERE mac = $1", {mac});
            ASSERT_EQ(row.rows(), 1) << mac;
            EXPECT_TRUE(row.text(0, 0) == "written" || row.text(0, 0) == "claimed")
                << mac << " " << row.text(0, 0);
            EXPECT_EQ(row.text(0, 1), b->name) << mac << " was sent by " << b->name << " without its claim";
        }
    }
    for (const auto &[mac, switches] : switchesOf)
        EXPECT_EQ(switches.size(), 1u) << mac << " is on " << switches.size() << " switches";
    for (const auto &b : benches)
        for (int i = 0; i < kSwitches; ++i) {
            const auto it = addressesOf.find(b->serialOf(i));
            ASSERT_NE(it, addressesOf.end()) << b->serialOf(i) << " got no address";
            EXPECT_EQ(it->second.size(), 1u) << b->serialOf(i) << " was given two rows";
        }

    // Every written row: on exactly the switch the server names (a row confirmed before a kill and delivered
    // from the log at the next start names none, and is on exactly one switch).
    const auto written =
        db.exec("SELECT mac, coalesce(switch_serial, '') FROM skarvel.mac_rows WHERE state = 'written'");
    EXPECT_EQ(written.rows(), kBenches * kSwitches);
    for (int r = 0; r < written.rows(); ++r) {
        const auto &on = switchesOf[written.text(r, 0)];
        ASSERT_EQ(on.size(), 1u) << written.text(r, 0);
        if (!written.text(r, 1).empty()) {
            EXPECT_EQ(*on.begin(), written.text(r, 1)) << written.text(r, 0);
        }
    }
}

} // namespace
