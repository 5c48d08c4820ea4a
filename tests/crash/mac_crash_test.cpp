// A MAC-writing station killed with SIGKILL at random instants, again and again, against a production line of
// simulated switches that are also power-cycled at random instants before they answer. Kills land anywhere in
// the work, between a command and its confirmation, and just after a confirmation. After each kill a fresh
// start writes the interrupted switch again (the first switch the log does not list yet) and goes on; when
// the kill fell after the log line and before the counter, the start asks, and the answer No goes on after
// the log. In the end every switch holds the address of its own row, no switch holds a row the log gives to
// another, no switch was ever given another switch's row, and the log lists each row once, in order.
#include "fakes/fakes.h"
#include "sim_process.h"
#include "station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using skarvel::simtest::SimProcess;
using skarvel::simtest::Transcript;

constexpr int kSwitches = 40;
constexpr int kKills = 30;
// A switch answers its MAC command this long after storing the address: the window for kills between the
// command and its confirmation.
constexpr int kAnswerMs = 150;

std::string serialOf(int i) {
    return "sn-" + std::to_string(100 + i);
}
std::string macOf(int i) {
    return "00-1a-2b-3c-4d-" + std::to_string(10 + i);
}

std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> lines(const std::string &text, const std::string &end) {
    std::vector<std::string> v;
    std::size_t from = 0;
    for (auto p = text.find(end); p != std::string::npos; p = text.find(end, from)) {
        v.push_back(text.substr(from, p - from));
        from = p + end.size();
    }
    return v;
}

// The log's lines as the list gives them: the list's serial and the address (the columns after them name the
// switch and the time).
std::vector<std::string> listColumns(const std::string &log) {
    std::vector<std::string> v;
    for (auto line : lines(log, "\r\n")) {
        const auto tab = line.find('\t');
        v.push_back(tab == std::string::npos ? line : line.substr(0, line.find('\t', tab + 1)));
    }
    return v;
}

// Rows the station has logged: complete lines of /macnamac.txt.
int loggedRows(const std::filesystem::path &home) {
    return static_cast<int>(lines(readFile(home / "macnamac.txt"), "\r\n").size());
}

std::size_t macEvents(const Transcript &t) {
    std::size_t n = 0;
    for (const auto &e : t.events())
        n += e.rfind("mac ", 0) == 0;
    return n;
}

TEST(MacCrash, KilledAtRandomInstantsEverySwitchStillGetsItsOwnRowOnce) {
    fakes::TempFolder home;
    std::string list = "serial\tmac\r\n";
    for (int i = 0; i < kSwitches; ++i)
        list += serialOf(i) + "\t" + macOf(i) + "\r\n";
    home.write("MACautro.txt", list);
    home.write("macna.txt", " 0 \r\n");
    const auto simLog = home.path() / "sim-mac.log";

    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    int kills = 0, cycles = 0;
    for (int run = 0; loggedRows(home.path()) < kSwitches; ++run) {
        ASSERT_LT(run, kKills + 5) << "the line makes no progress";
        const int next = loggedRows(home.path());
        std::string serials;
        for (int i = next; i < kSwitches; ++i)
            serials += (serials.empty() ? "" : ",") + serialOf(i);
        SimProcess sim(home.path().string(),
                       {"--serials", serials, "--boot-on-open", "--countdown-ms", "250", "--next-switch-ms",
                        "150", "--mac-reply-ms", std::to_string(kAnswerMs), "--random-power-cycle-ms", "450",
                        "--seed", std::to_string(rng() % 100000), "--mac-log", simLog.string()});
        ASSERT_TRUE(sim.start()) << sim.errorOutput();
        Station station(home.path(), run);
        ASSERT_TRUE(station.started());

        if (kills < kKills) {
            // The kill instant: a third of the runs at a random moment of the work; a third after a switch
            // stored its address and before it answered (between the command and its confirmation); a third
            // just after the answer, while the station is confirming, logging and counting it.
            const int mode = static_cast<int>(rng() % 3);
            if (mode > 0) {
                const std::size_t before = macEvents(sim.transcript());
                sim.waitFor([&](const Transcript &t) { return macEvents(t) > before; }, 10s);
            }
            const int from = mode == 2 ? kAnswerMs : 0;
            const int to = mode == 0 ? 1500 : mode == 1 ? kAnswerMs - 1 : kAnswerMs + 200;
            const auto instant = std::chrono::milliseconds(std::uniform_int_distribution<int>(from, to)(rng));
            sim.waitFor([&](const Transcript &) { return !station.running(); }, instant);
            station.kill();
            ++kills;
        } else {
            // The last run goes on to the end of the list: the last row logged and counted.
            const auto counted = [&] {
                return readFile(home.path() / "macna.txt") == " " + std::to_string(kSwitches) + " \r\n";
            };
            sim.waitFor([&](const Transcript &) { return counted() || !station.running(); }, 90s);
            if (!counted()) {
                std::string events;
                const auto all = sim.transcript().events();
                for (std::size_t i = all.size() > 40 ? all.size() - 40 : 0; i < all.size(); ++i)
                    events += all[i] + "\n";
                FAIL() << readFile(home.path() / ("driver-" + std::to_string(run) + ".log"))
                       << "the switches' last events:\n"
                       << events << "the last the switch printed:\n"
                       << sim.transcript().sent().substr(
                              std::max<std::size_t>(sim.transcript().sent().size(), 600) - 600);
            }
        }
        station.kill();
        for (const auto &e : sim.transcript().events())
            cycles += e == "power-cycle random";
        sim.stop();
    }
    std::printf("%d kills, %d power cycles, seed %u\n", kills, cycles, seed);
    EXPECT_GT(cycles, 0) << "no switch was power-cycled";
    EXPECT_GE(kills, kKills / 2) << "the list ended before enough kills landed";

    // The log lists each row once, in order, and the counter stands at the end of the list.
    std::vector<std::string> expected;
    for (int i = 0; i < kSwitches; ++i)
        expected.push_back(serialOf(i) + "\t" + macOf(i));
    EXPECT_EQ(listColumns(readFile(home.path() / "macnamac.txt")), expected);
    EXPECT_EQ(readFile(home.path() / "macna.txt"), " " + std::to_string(kSwitches) + " \r\n");

    // What each switch holds in the end (the last address it stored), and to whom the log gives each row.
    std::map<std::string, std::string> holds, loggedTo;
    for (const auto &line : lines(readFile(simLog), "\n")) {
        std::istringstream in(line);
        std::string tag, serial, mac;
        in >> tag >> serial >> mac;
        holds[serial] = mac;
    }
    for (const auto &line : listColumns(readFile(home.path() / "macnamac.txt"))) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        loggedTo[line.substr(tab + 1)] = line.substr(0, tab);
        EXPECT_EQ(holds[line.substr(0, tab)], line.substr(tab + 1)) << "a switch the log lists lacks its row";
    }
    for (const auto &[serial, mac] : holds) {
        if (loggedTo.count(mac)) {
            EXPECT_EQ(loggedTo[mac], serial) << serial << " holds a row the log gives to another switch";
        }
    }

    // Every address a switch ever stored was its own row's; every switch stored one.
    std::vector<int> written(kSwitches, 0);
    for (const auto &line : lines(readFile(simLog), "\n")) {
        std::istringstream in(line);
        std::string tag, serial, mac;
        in >> tag >> serial >> mac;
        int index = -1;
        for (int i = 0; i < kSwitches; ++i)
            if (serialOf(i) == serial)
                index = i;
        ASSERT_GE(index, 0) << line;
        EXPECT_EQ(mac, macOf(index)) << "switch " << serial << " was given another row";
        ++written[static_cast<std::size_t>(index)];
    }
    for (int i = 0; i < kSwitches; ++i)
        EXPECT_GE(written[static_cast<std::size_t>(i)], 1) << serialOf(i) << " never got its address";
}

} // namespace
