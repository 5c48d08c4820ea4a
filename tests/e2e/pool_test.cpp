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

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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
    a.app.close();
    b.app.close();
}

// The status line tells the pool's trouble as the pool's own thread finds it, with no event of the line or
// the keyboard to bring it, and what the switch at its prompt waits for meanwhile; no command goes out.
TEST(PoolLine, TheStatusLineTellsThePoolsTroubleAsItChanges) {
    e2e::Pty pty;
    e2e::App app;
    const auto sockets = app.dir.path() / "pg";
    std::filesystem::create_directories(sockets);
    app.dir.write("pool.conf",
                  "bench = bench-a\nconnection = host=" + sockets.string() + " port=5999 dbname=line\n");
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    app.window->runHandler([&] { tools::Option2_MouseUp(app.f()); });
    app.window->runHandler([&] { receive::macModeKey(app.f()); });
    ASSERT_TRUE(app.f().ctrlc) << fakes::u8(app.f().Label1.Caption);
    const auto status = [&] { return app.window->statusProcedures()->text().toStdU16String(); };
    const std::u16string unreachable = u"MAC 写入（MAC池，工位 bench-a）：MAC池服务器 ";
    ASSERT_TRUE(e2e::waitUntil([&] { return status().find(unreachable) != std::u16string::npos; }, 20000))
        << fakes::u8(status());
    EXPECT_NE(status().find(u"等待下一台交换机的启动提示"), std::u16string::npos) << fakes::u8(status());

    // A switch reaches its prompt: it waits for the server.
    const std::u16string waits = u"交换机已在 BIOS 提示，等待MAC池服务器分配MAC地址";
    pty.send("BIOS BOOTING[Ctrl+B Enter BIOS]...\r\n");
    ASSERT_TRUE(e2e::waitUntil([&] { return pty.received().find('\x02') != std::string::npos; }));
    pty.send("\r\n[Boot]: ");
    ASSERT_TRUE(e2e::waitUntil([&] { return status().find(waits) != std::u16string::npos; }))
        << fakes::u8(status());
    const std::u16string atPrompt = status();
    EXPECT_NE(atPrompt.find(unreachable), std::u16string::npos) << fakes::u8(atPrompt);

    // Something answers at the server's address now and hangs up: the trouble changes, and the status line
    // follows by itself.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (sockets / ".s.PGSQL.5999").string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<bool> stop{false};
    std::thread hangUp([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                ::close(::accept(listener, nullptr, nullptr));
        }
    });
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            const auto s = status();
            return s != atPrompt && s.find(unreachable) != std::u16string::npos;
        },
        20000))
        << fakes::u8(status());
    EXPECT_NE(status().find(waits), std::u16string::npos) << fakes::u8(status());
    stop = true;
    hangUp.join();
    ::close(listener);
    EXPECT_EQ(pty.received().find("m "), std::string::npos); // no command without a row
    app.close();
}

} // namespace
