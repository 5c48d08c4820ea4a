// Two benches of a line, each a window on its own program folder with its own line of simulated switches,
// share one MAC pool on a PostgreSQL server: every switch gets a row of its own, and the server knows which
// switch holds it.
#include "e2e/harness.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/Schema.h"
#include "pool/pg_cluster.h"
#include "receive/mac.h"
#include "sim_process.h"
#include "tools/modes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr int kSwitches = 4;

std::vector<std::string> lines(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);)
        v.push_back(l);
    return v;
}

struct Bench {
    e2e::App app;
    std::unique_ptr<skarvel::simtest::SimProcess> sim;
    std::string name;

    void start(const std::string &conninfo, const std::string &bench) {
        name = bench;
        app.dir.write("pool.conf", "bench = " + bench + "\nconnection = " + conninfo + "\n");
        app.dir.write("macna.txt", " 0 \r\n");
        std::string serials;
        for (int i = 1; i <= kSwitches; ++i)
            serials += (i > 1 ? "," : "") + bench + "-sw" + std::to_string(i);
        sim = std::make_unique<skarvel::simtest::SimProcess>(
            app.dir.path().string(),
            std::vector<std::string>{"--serials", serials, "--start", "cli", "--countdown-ms", "150",
                                     "--next-switch-ms", "200", "--mac-log",
                                     (app.dir.path() / "sim-mac.log").string()});
        ASSERT_TRUE(sim->start()) << sim->errorOutput();
        app.start();
        ASSERT_TRUE(app.f().MSComm1.PortOpen());
        app.window->runHandler([this] { tools::Option2_MouseUp(app.f()); });
        app.window->runHandler([this] { receive::macModeKey(app.f()); });
        ASSERT_TRUE(app.f().ctrlb && app.f().ctrlc) << fakes::u8(app.f().Label1.Caption);
    }
    // The operator powers the first switch on (Ctrl+E restarts it).
    void powerOn() {
        app.window->runHandler([this] { app.f().MSComm1.Output(u"\x05"); });
    }
    std::vector<std::string> stored() const { return lines(app.dir.path() / "sim-mac.log"); }
};

TEST(PoolLine, TwoBenchesOnTwoFoldersShareOnePoolEverySwitchItsOwnRow) {
    pgtest::Cluster server;
    const auto conninfo = server.createDatabase("line");
    {
        pool::PgConn db;
        db.open(conninfo, {});
        pool::upgradeSchema(db);
        std::string list = "serial\taddress\r\n";
        for (int i = 0; i < 3 * kSwitches; ++i)
            list += "L" + std::to_string(i) + "\t00-1a-2b-3c-4d-" + std::to_string(10 + i) + "\r\n";
        ASSERT_TRUE(pool::importList(db, fakes::u16(list)).problems.empty());
    }
    Bench a, b;
    a.start(conninfo, "bench-a");
    b.start(conninfo, "bench-b");
    a.powerOn();
    b.powerOn();
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return a.stored().size() >= kSwitches && b.stored().size() >= kSwitches; }, 90000))
        << a.stored().size() << " and " << b.stored().size() << " switches written; "
        << fakes::u8(a.app.f().Label1.Caption) << " / " << fakes::u8(b.app.f().Label1.Caption);
    // The last confirmations reach the server.
    pool::PgConn db;
    db.open(conninfo, {});
    ASSERT_TRUE(e2e::waitUntil(
        [&] {
            return db.exec("SELECT count(*) FROM skarvel.mac_rows WHERE state = 'written'").number(0, 0) ==
                   2 * kSwitches;
        },
        20000));

    // Every switch stored one address, no address is on two switches, and the server names the switch that
    // holds each written row and the bench that wrote it.
    std::map<std::string, std::string> holder; // address -> switch
    for (const Bench *bench : {&a, &b}) {
        ASSERT_EQ(bench->stored().size(), static_cast<std::size_t>(kSwitches));
        for (const auto &line : bench->stored()) {
            std::istringstream in(line);
            std::string tag, serial, mac;
            in >> tag >> serial >> mac;
            EXPECT_EQ(serial.rfind(bench->name, 0), 0u) << line;
            EXPECT_TRUE(holder.emplace(mac, serial).second) << mac << " on two switches";
            const auto row =
                db.exec("SELECT state, bench, switch_serial FROM skarvel.mac_rows WHERE mac = $1", {mac});
            ASSERT_EQ(row.rows(), 1) << mac;
            EXPECT_EQ(row.text(0, 0), "written");
            EXPECT_EQ(row.text(0, 1), bench->name);
            EXPECT_EQ(row.text(0, 2), serial);
        }
    }
    // Each bench's own log lists its rows, as without a pool.
    EXPECT_EQ(lines(a.app.dir.path() / "macnamac.txt").size(), static_cast<std::size_t>(kSwitches));
    EXPECT_EQ(a.app.dir.read("macna.txt"), " " + std::to_string(kSwitches) + " \r\n");
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            return db.exec("SELECT count(*) FROM skarvel.unit_records WHERE result = 'done'").number(0, 0) ==
                   2 * kSwitches;
        },
        20000));
    a.app.window.reset();
    b.app.window.reset();
}

} // namespace
