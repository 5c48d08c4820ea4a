#pragma once
// The engine of the behaviour x fault tables of MAC writing (see mac_table_test.cpp and
// mac_pool_table_test.cpp): one cell is a line of simulated switches of one kind, the real program as its
// station with a truthful operator, one fault at random instants, and the checks of what every switch stored
// against the program's files.
#include "fakes/fakes.h"
#include "operated_station.h"
#include "sim_process.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace mactable {

using namespace std::chrono_literals;
using skarvel::simtest::parseTranscript;
using skarvel::simtest::SimProcess;
using skarvel::simtest::TranscriptRecord;
using SteadyClock = std::chrono::steady_clock;

// ---- the table
// ------------------------------------------------------------------------------------------------

struct Behaviour {
    std::string name;
    std::vector<std::string> sim; // the simulator's options for this kind of switch
};

// Kinds of boot text answer the MAC command as the usual switch does: the colon form, OK, the prompt.
inline const std::vector<Behaviour> kBehaviours = {
    {"serial-spellings", {"--serial-style", "vary", "--mac-reply", "both"}},
    {"no-serial", {"--serial-style", "none", "--mac-reply", "both"}},
    {"boot-ok", {"--boot-tests", "lines", "--mac-reply", "both"}},
    {"banner-twice", {"--banner", "twice", "--mac-reply", "both"}},
    {"banner-split", {"--banner", "split", "--mac-reply", "both"}},
    {"noise", {"--noise", "--mac-reply", "both"}},
    {"long-boot", {"--long-boot", "6000", "--mac-reply", "both"}},
    {"ok-prompt", {"--mac-reply", "both"}},
    {"late-prompt", {"--mac-reply", "both", "--mac-prompt-ms", "300-2000"}},
    {"ok-then-silent", {"--mac-reply", "ok-halt"}},
    {"self-restart", {"--mac-reply", "ok", "--self-restart-ms", "200-2000"}},
    {"upper-no-ok", {"--mac-reply", "upper"}},
    {"slow-split", {"--mac-reply", "both", "--mac-reply-ms", "1000-3000", "--reply-split"}},
    {"fails-first",
     {"--mac-reply", "both", "--mac-fail", "vary", "--mac-fail-first", "--fail-power-cycle-ms", "2500"}},
    {"echo-char", {"--mac-reply", "both", "--echo", "char"}},
    {"echo-none", {"--mac-reply", "both", "--echo", "none"}},
    {"power-loss", {"--mac-reply", "both", "--mac-power-loss", "--power-off-ms", "300-1000"}},
};

// Faults the test brings about (the pool's: the server stopped and started again, the bench's connection
// cut).
enum class Action { None, F12, Esc, Manual, Kill, ServerRestart, ConnectionDrop };

struct Fault {
    std::string name;
    std::vector<std::string> sim; // faults the simulator draws
    Action action;                // faults the test brings about
};

// The window of a switch's work in which a fault's instant is drawn (from its power-on).
constexpr int kFaultWindowMs = 1500;

inline std::vector<Fault> faults(bool longRun) {
    const std::string w = std::to_string(kFaultWindowMs);
    return {
        {"none", {}, Action::None},
        {"power-cycle", {"--random-power-cycle-ms", w, "--faults-after-answer"}, Action::None},
        {"swap", {"--random-swap-ms", w, "--faults-after-answer"}, Action::None},
        {"drop-1s",
         {"--random-drop-ms", w, "--drop-ms", "1000", "--drop-with", "vary", "--faults-after-answer"},
         Action::None},
        {"drop-10s",
         {"--random-drop-ms", w, "--drop-ms", "10000", "--drop-with", "vary", "--drop-count",
          longRun ? "2" : "1", "--faults-after-answer"},
         Action::None},
        {"f12", {}, Action::F12},
        {"esc", {}, Action::Esc},
        {"manual", {}, Action::Manual},
        {"kill", {}, Action::Kill},
    };
}

struct Config {
    bool longRun = false;
    int switches = 3;
    int rounds = 1;
    int jobs = 6;
    unsigned seed = 0;
    bool keep = false;
    std::vector<std::pair<std::string, std::string>> only; // behaviour/fault patterns
};

inline std::optional<std::string> env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

inline Config configFromEnvironment() {
    Config c;
    c.longRun = env("SKARVEL_TABLE_LONG").value_or("0") != "0";
    c.switches = c.longRun ? 8 : 3;
    c.rounds = c.longRun ? 2 : 1;
    if (auto v = env("SKARVEL_TABLE_SWITCHES"))
        c.switches = std::max(1, std::stoi(*v));
    if (auto v = env("SKARVEL_TABLE_JOBS"))
        c.jobs = std::max(1, std::stoi(*v));
    c.seed = env("SKARVEL_TABLE_SEED") ? static_cast<unsigned>(std::stoul(*env("SKARVEL_TABLE_SEED")))
                                       : std::random_device{}();
    c.keep = env("SKARVEL_TABLE_KEEP").value_or("0") != "0";
    if (auto v = env("SKARVEL_TABLE_CELLS")) {
        std::istringstream in(*v);
        for (std::string cell; std::getline(in, cell, ',');) {
            const auto slash = cell.find('/');
            c.only.emplace_back(cell.substr(0, slash),
                                slash == std::string::npos ? "*" : cell.substr(slash + 1));
        }
    }
    return c;
}

inline bool selected(const Config &c, const std::string &behaviour, const std::string &fault) {
    if (c.only.empty())
        return true;
    return std::any_of(c.only.begin(), c.only.end(), [&](const auto &p) {
        return (p.first == "*" || p.first == behaviour) && (p.second == "*" || p.second == fault);
    });
}

// A cell's seed: from the base seed and the cell's name, so that it does not depend on which cells run.
inline unsigned cellSeed(unsigned base, const std::string &name, int round) {
    unsigned h = base * 2654435761u + static_cast<unsigned>(round) * 40503u;
    for (char ch : name)
        h = (h ^ static_cast<unsigned char>(ch)) * 16777619u;
    return h % 1000000000u;
}

// ---- reading what happened
// ------------------------------------------------------------------------------------

inline std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> textLines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            v.push_back(line);
    }
    return v;
}

inline std::vector<std::string> columns(const std::string &line) {
    std::vector<std::string> v;
    std::istringstream in(line);
    for (std::string col; std::getline(in, col, '\t');)
        v.push_back(col);
    return v;
}

// An address as twelve lower-case hexadecimal digits, whatever its case and separators.
inline std::string addressKey(const std::string &text) {
    std::string key;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return key;
}

inline std::string lower(std::string s) {
    for (char &ch : s)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}

// The simulator's transcript, read as it grows.
class TranscriptTail {
public:
    explicit TranscriptTail(std::string path) : m_path(std::move(path)) {}
    std::vector<TranscriptRecord> next() {
        std::ifstream in(m_path, std::ios::binary);
        if (!in)
            return {};
        in.seekg(static_cast<std::streamoff>(m_offset));
        std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = more.rfind('\n');
        if (end == std::string::npos)
            return {};
        more.resize(end + 1);
        m_offset += more.size();
        return parseTranscript(more).records;
    }

private:
    std::string m_path;
    std::size_t m_offset = 0;
};

// ---- one cell
// -------------------------------------------------------------------------------------------------

struct CellResult {
    std::string behaviour, fault;
    unsigned seed = 0;
    std::string folder;
    int switches = 0;   // switches that powered on
    int faults = 0;     // faults that struck
    int duplicates = 0; // addresses on two or more switches
    int recoveries = 0; // silent switches the operator power-cycled
    int questions = 0;
    int logged = 0, doubts = 0;
    bool finished = false;
    std::vector<std::string> violations;
    std::vector<std::string> notes;
    double seconds = 0;

    std::string name() const { return behaviour + "/" + fault; }
};

class Cell {
public:
    virtual ~Cell() = default;
    Cell(const Config &config, const Behaviour &behaviour, const Fault &fault, int round)
        : m_config(config), m_behaviour(behaviour), m_fault(fault),
          m_rng(cellSeed(config.seed, behaviour.name + "/" + fault.name, round)) {
        m_result.behaviour = behaviour.name;
        m_result.fault = fault.name;
        m_result.seed = cellSeed(config.seed, behaviour.name + "/" + fault.name, round);
        m_result.folder = m_home.path().string();
    }

    CellResult run() {
        const auto began = SteadyClock::now();
        runLine();
        if (m_station)
            m_station->terminate(3s);
        if (m_sim)
            m_sim->stop();
        check();
        {
            // What the operator saw and did, for a look at a cell kept with SKARVEL_TABLE_KEEP.
            std::ofstream dialogue(m_home.path() / "operator.log");
            for (const auto &b : m_boxes)
                dialogue << "box " << b << "\n";
            for (const auto &a : m_answers)
                dialogue << "answered " << a << "\n";
            for (const auto &d : m_done)
                dialogue << "done " << d << "\n";
        }
        m_result.seconds = std::chrono::duration<double>(SteadyClock::now() - began).count();
        if (m_config.keep) {
            const auto kept = std::filesystem::temp_directory_path() /
                              ("mac-table-" + m_result.behaviour + "-" + m_result.fault + "-" +
                               std::to_string(m_result.seed));
            std::filesystem::remove_all(kept);
            std::filesystem::copy(m_home.path(), kept,
                                  std::filesystem::copy_options::recursive |
                                      std::filesystem::copy_options::copy_symlinks);
            m_result.folder = kept.string();
        }
        return m_result;
    }

protected:
    int serialCount() const { return m_config.switches; }
    static std::string serialOf(int i) {
        char text[32];
        std::snprintf(text, sizeof text, "SW2026A%03d", i + 1);
        return text;
    }
    static std::string addressOf(int row) {
        char text[32];
        std::snprintf(text, sizeof text, "00-1a-2b-3c-%02x-%02x", row / 256, row % 256);
        return text;
    }
    int rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_rng); }
    // The operator waits a random while, answering the program meanwhile.
    void pause(int lo, int hi) {
        const auto until = SteadyClock::now() + std::chrono::milliseconds(rand(lo, hi));
        while (SteadyClock::now() < until)
            pump(20ms);
    }

    void prepare() {
        std::string list = "serial\tmac\r\n";
        // Rows to spare: rows in doubt are never written again.
        for (int r = 0; r < 3 * serialCount() + 10; ++r) {
            char label[16];
            std::snprintf(label, sizeof label, "L%04d", r + 1);
            list += std::string(label) + "\t" + addressOf(r) + "\r\n";
            m_listKeys.push_back(addressKey(addressOf(r)));
            m_listAddresses.push_back(addressOf(r));
            std::string colon = addressOf(r);
            std::replace(colon.begin(), colon.end(), '-', ':');
            m_listColons.push_back(colon);
        }
        prepareFolder(list);
    }

    // The folder's own MAC list and counter; a cell on a pool sets the pool up instead.
    virtual void prepareFolder(const std::string &list) {
        m_home.write("MACautro.txt", list);
        m_home.write("macna.txt", " 0 \r\n");
    }
    // A fault of the pool's server or the bench's connection to it.
    virtual void poolFault(Action) {}
    // More checks at the end (`holds`: the address each switch holds last, by serial).
    virtual void checkMore(const std::map<std::string, std::string> &) {}

    bool startStation() {
        m_station = std::make_unique<OperatedStation>(m_home.path(), m_runs++);
        m_ready = false;
        if (!m_station->started())
            return false;
        const auto deadline = SteadyClock::now() + 20s;
        while (!m_ready && SteadyClock::now() < deadline && m_station->running())
            pump(50ms);
        return m_ready;
    }

    void runLine() {
        prepare();
        std::string serials;
        for (int i = 0; i < serialCount(); ++i)
            serials += (i ? "," : "") + serialOf(i);
        std::vector<std::string> args{"--serials",        serials,
                                      "--boot-on-open",   "--keep-running",
                                      "--countdown-ms",   "400",
                                      "--next-switch-ms", "700",
                                      "--mac-log",        (m_home.path() / "sim-mac.log").string(),
                                      "--seed",           std::to_string(m_result.seed % 100000)};
        args.insert(args.end(), m_behaviour.sim.begin(), m_behaviour.sim.end());
        args.insert(args.end(), m_fault.sim.begin(), m_fault.sim.end());
        m_sim = std::make_unique<SimProcess>(m_home.path().string(), args);
        if (!m_sim->start()) {
            m_result.violations.push_back("the simulator did not start: " + m_sim->errorOutput());
            return;
        }
        m_tail = std::make_unique<TranscriptTail>(m_sim->transcriptPath());
        if (!startStation()) {
            m_result.violations.push_back("the station did not start MAC mode: " +
                                          readFile(m_home.path() / "driver-0.log"));
            return;
        }
        m_lastTraffic = SteadyClock::now();
        // Long enough for every switch's work, its faults, the operator's recoveries and the program's
        // restarts.
        const int tenSecondDrops = m_fault.name == "drop-10s" ? (m_config.longRun ? 2 : 1) : 0;
        const auto deadline =
            SteadyClock::now() + std::chrono::seconds(20 + 9 * serialCount() + 11 * tenSecondDrops);
        while (SteadyClock::now() < deadline) {
            pump(20ms);
            if (lineDone())
                break;
            // The last switch answered long ago and its address is still not logged: the program will not.
            if (m_lastAnswered && !m_portGone && SteadyClock::now() - *m_lastAnswered > 8s)
                break;
            injectTestFault();
            recoverSilentSwitch();
        }
        // What comes after the last switch's confirmation (a switch restarting by itself) is seen too.
        const auto settle = SteadyClock::now() + 2500ms;
        while (SteadyClock::now() < settle || SteadyClock::now() - m_lastTraffic < 1s) {
            if (SteadyClock::now() > settle + 5s)
                break;
            pump(20ms);
        }
        m_result.finished = lineDone();
    }

    // ---- the operator: questions, the program's lines, the transcript -------------------------------------

    void pump(std::chrono::milliseconds wait) {
        readTranscript();
        if (!m_station)
            return;
        for (const auto &line : m_station->lines(wait)) {
            if (line.rfind("ready", 0) == 0) {
                m_ready = true;
                if (line.find("ctrlc=1") == std::string::npos)
                    m_result.notes.push_back("run " + std::to_string(m_runs - 1) +
                                             ": MAC mode did not start: " + line);
            } else if (line.rfind("question ", 0) == 0) {
                readTranscript();
                answer(line.substr(9));
            } else if (line.rfind("box ", 0) == 0) {
                m_boxes.push_back(line.substr(4));
            } else if (line.rfind("done ", 0) == 0) {
                m_done.push_back(line.substr(5));
            }
        }
        readTranscript();
    }

    // The address of the list a question names (as the list gives it, or in colon form), as its key.
    std::string addressIn(const std::string &text) const {
        const std::string l = lower(text);
        for (std::size_t i = 0; i < m_listAddresses.size(); ++i)
            if (l.find(m_listAddresses[i]) != std::string::npos ||
                l.find(m_listColons[i]) != std::string::npos)
                return m_listKeys[i];
        return {};
    }

    void answer(const std::string &question) {
        ++m_result.questions;
        const std::string address = addressIn(question);
        bool yes = false;
        if (question.find("是同一台交换机吗") != std::string::npos) {
            // Yes when the switch on the bench now is the one that received the command for this address.
            const auto it = m_receivedBy.find(address);
            yes = !m_bench.empty() && it != m_receivedBy.end() && it->second == m_bench;
        } else if (question.find("是一台新的交换机吗") != std::string::npos) {
            // Yes when the switch on the bench now is another than the one that took the command for the
            // address (when none took it: than one that stored it).
            const auto it = m_receivedBy.find(address);
            yes = m_bench.empty() ||
                  (it != m_receivedBy.end() ? it->second != m_bench : !m_stored[m_bench].count(address));
        }
        // "要再次写入" and every other question: No, the default.
        m_answers.push_back((yes ? "yes: " : "no: ") + question);
        m_station->send(yes ? "yes" : "no");
    }

    void readTranscript() {
        if (!m_tail)
            return;
        for (const auto &r : m_tail->next()) {
            if (r.kind == 'R' || r.kind == 'S')
                m_lastTraffic = SteadyClock::now();
            if (r.kind == 'R') {
                received(r.data);
                continue;
            }
            if (r.kind != 'E')
                continue;
            const std::string &e = r.data;
            std::istringstream words(e);
            std::string word;
            words >> word;
            if (word == "power-on") {
                std::string n, serial;
                words >> n >> serial;
                m_bench = serial;
                m_poweredOn.insert(serial);
                onPowerOn(serial);
            } else if (word == "swap") {
                m_bench.clear();
                m_result.faults += e != "swap operator";
            } else if (word == "mac") {
                std::string serial, address;
                words >> serial >> address;
                m_stored[serial].insert(addressKey(address));
                onTrigger(1, serial);
            } else if (word == "mac-failed") {
                std::string serial;
                words >> serial;
                onTrigger(1, serial);
            } else if (word == "answered") {
                std::string serial;
                words >> serial;
                m_answered.insert(serial);
                if (serial == serialOf(serialCount() - 1) && !m_lastAnswered)
                    m_lastAnswered = SteadyClock::now();
                onTrigger(2, serial);
            } else if (word == "port-gone") {
                m_portGone = true;
                ++m_result.faults;
            } else if (word == "port-back") {
                m_portGone = false;
                m_lastTraffic = SteadyClock::now();
                // What the switch said while the port was gone is lost: the technician gets the time to
                // notice and power-cycle it.
                if (m_lastAnswered)
                    m_lastAnswered = SteadyClock::now();
            } else if (e == "power-cycle random" || e == "power-cycle during-drop") {
                ++m_result.faults;
            } else if (e == "power-cycle operator") {
                m_lastTraffic = SteadyClock::now();
            }
        }
    }

    // Bytes that reached the switch: an address of the list among them was sent to the switch on the bench.
    void received(const std::string &bytes) {
        const std::size_t before = m_received.size();
        const std::size_t from = before > 24 ? before - 24 : 0;
        m_received += lower(bytes);
        for (std::size_t i = 0; i < m_listAddresses.size(); ++i) {
            for (const std::string &a : {m_listAddresses[i], m_listColons[i]}) {
                for (auto at = m_received.find(a, from); at != std::string::npos;
                     at = m_received.find(a, at + 1)) {
                    if (at + a.size() <= before)
                        continue; // seen with the bytes before
                    m_receivedBy[m_listKeys[i]] = m_bench;
                }
            }
        }
        if (m_received.size() > 4096)
            m_received.erase(0, m_received.size() - 64);
    }

    // The line is done when its last switch holds an address the program's log lists.
    bool lineDone() const { return holdsLoggedAddress(serialOf(serialCount() - 1)); }

    // The switch holds an address the program's log lists: the program is done with it.
    bool holdsLoggedAddress(const std::string &serial) const {
        const auto it = m_stored.find(serial);
        if (it == m_stored.end())
            return false;
        const std::string log = readFile(m_home.path() / "macnamac.txt");
        std::set<std::string> logged;
        for (const auto &line : textLines(log)) {
            const auto cols = columns(line);
            if (cols.size() >= 2)
                logged.insert(addressKey(cols[1]));
        }
        return std::any_of(it->second.begin(), it->second.end(),
                           [&](const auto &a) { return logged.count(a); });
    }

    // A switch that has been silent for 3 s (its banner missed and booted to the OS, or waiting at its prompt
    // for a program that was restarted) is power-cycled, as a technician would; one that holds an address the
    // program logged is done with (the program said so), and the technician takes the next one.
    void recoverSilentSwitch() {
        if (!m_ready || m_portGone || m_bench.empty() || SteadyClock::now() - m_lastTraffic < 3s)
            return;
        ::kill(m_sim->pid(), holdsLoggedAddress(m_bench) ? SIGUSR2 : SIGUSR1);
        ++m_result.recoveries;
        m_lastTraffic = SteadyClock::now();
    }

    // ---- faults the test brings about
    // ------------------------------------------------------------------------

    // Each switch gets one: at a random instant of its boot and prompt, just after it took its MAC command,
    // or just after it answered.
    void onPowerOn(const std::string &serial) {
        if (m_fault.action == Action::None || m_faulted.count(serial) || m_pendingSerial == serial)
            return;
        m_pendingSerial = serial;
        m_pendingTrigger = rand(0, 2);
        m_pendingAt.reset();
        if (m_pendingTrigger == 0)
            m_pendingAt = SteadyClock::now() + std::chrono::milliseconds(rand(0, 2500));
    }

    void onTrigger(int trigger, const std::string &serial) {
        if (serial != m_pendingSerial || trigger != m_pendingTrigger || m_pendingAt)
            return;
        m_pendingAt =
            SteadyClock::now() + std::chrono::milliseconds(trigger == 1 ? rand(0, 300) : rand(0, 400));
    }

    void injectTestFault() {
        if (!m_pendingAt || SteadyClock::now() < *m_pendingAt)
            return;
        m_pendingAt.reset();
        m_faulted.insert(m_pendingSerial);
        m_pendingSerial.clear(); // one fault per switch
        ++m_result.faults;
        const auto command = [&](const std::string &c) {
            m_station->send(c);
            const std::size_t before = m_done.size();
            const auto until = SteadyClock::now() + 5s;
            while (m_done.size() == before && SteadyClock::now() < until && m_station->running())
                pump(20ms);
        };
        const auto shows = [&](const char *flag) {
            return !m_done.empty() && m_done.back().find(flag) != std::string::npos;
        };
        // The operator looks at the window before starting again: machine control with the mode button when
        // it is off, then MAC mode with Esc when it is off.
        const auto startAgain = [&] {
            if (shows("ctrlb=0"))
                command("mode");
            if (shows("ctrlc=0"))
                command("esc");
        };
        switch (m_fault.action) {
        case Action::F12:
            command("f12");
            pause(200, 1500);
            startAgain();
            break;
        case Action::Esc:
            command("esc");
            pause(200, 1500);
            startAgain();
            break;
        case Action::Manual:
            command("mode");
            pause(200, 1500);
            command("mode");
            startAgain();
            break;
        case Action::Kill:
            m_station->kill();
            pause(100, 800);
            if (!startStation())
                m_result.violations.push_back("the station did not start again after its kill");
            break;
        case Action::ServerRestart:
        case Action::ConnectionDrop:
            poolFault(m_fault.action);
            break;
        case Action::None:
            break;
        }
        if (!m_done.empty() && m_done.back().find("ctrlc=1") == std::string::npos)
            m_result.notes.push_back("MAC mode not on after " + m_fault.name + ": " + m_done.back());
        m_lastTraffic = SteadyClock::now();
    }

    // ---- what must hold
    // ------------------------------------------------------------------------------------------

    void check() {
        auto &v = m_result.violations;
        m_result.switches = static_cast<int>(m_poweredOn.size());
        // What each switch stored, from the simulator's MAC log (complete even if the transcript was not read
        // to its end): serial -> addresses, address -> serials, and what each holds last.
        std::map<std::string, std::set<std::string>> addressesOf, switchesOf;
        std::map<std::string, std::string> holds;
        for (const auto &line : textLines(readFile(m_home.path() / "sim-mac.log"))) {
            std::istringstream in(line);
            std::string tag, serial, address;
            in >> tag >> serial >> address;
            addressesOf[serial].insert(addressKey(address));
            switchesOf[addressKey(address)].insert(serial);
            holds[serial] = addressKey(address);
        }
        for (const auto &[address, on] : switchesOf) {
            if (on.size() < 2)
                continue;
            ++m_result.duplicates;
            std::string names;
            for (const auto &s : on)
                names += " " + s;
            v.push_back("address " + address + " is on " + std::to_string(on.size()) + " switches:" + names);
        }
        for (const auto &[serial, addresses] : addressesOf) {
            if (addresses.size() < 2)
                continue;
            std::string names;
            for (const auto &a : addresses)
                names += " " + a;
            v.push_back("switch " + serial + " was given " + std::to_string(addresses.size()) +
                        " addresses:" + names);
        }

        // Every address the log lists is held by the switch it names.
        std::set<std::string> logged;
        for (const auto &line : textLines(readFile(m_home.path() / "macnamac.txt"))) {
            const auto cols = columns(line);
            if (cols.size() < 2) {
                v.push_back("macnamac.txt holds a line without an address: '" + line + "'");
                continue;
            }
            ++m_result.logged;
            const std::string address = addressKey(cols[1]);
            logged.insert(address);
            const std::string printed = cols.size() >= 3 ? lower(cols[2]) : "";
            std::vector<std::string> holders;
            for (const auto &[serial, held] : holds)
                if (held == address)
                    holders.push_back(serial);
            if (holders.empty()) {
                v.push_back("the log lists " + cols[1] + " (" + cols[0] + ") but no switch holds it");
            } else if (!printed.empty() && std::none_of(holders.begin(), holders.end(),
                                                        [&](const auto &s) { return lower(s) == printed; })) {
                v.push_back("the log gives " + cols[1] + " to switch " + cols[2] + ", but it is held by " +
                            holders[0]);
            }
        }

        // Every address a switch took and the program did not confirm on it is reported in doubt. (Bytes of
        // an address that reached a switch which did not take them, one booting after a swap, put nothing on
        // it: the switch took nothing, and the program's record of where the row went still holds.)
        std::map<std::string, std::set<std::string>> doubted; // address -> the serials named ("" for none)
        if (std::filesystem::exists(m_home.path() / "macdoubt.txt")) {
            for (const auto &line : textLines(readFile(m_home.path() / "macdoubt.txt"))) {
                const auto cols = columns(line);
                if (cols.size() >= 2) {
                    doubted[addressKey(cols[1])].insert(cols.size() >= 3 ? lower(cols[2]) : "");
                    ++m_result.doubts;
                }
            }
        }
        for (const auto &[serial, addresses] : addressesOf) {
            for (const auto &address : addresses) {
                const auto d = doubted.find(address);
                const bool inDoubt =
                    d != doubted.end() && (d->second.count("") || d->second.count(lower(serial)));
                if (!logged.count(address) && !inDoubt)
                    v.push_back("address " + address + " was taken by switch " + serial +
                                ", and is neither confirmed on it nor reported in doubt");
            }
        }
        checkMore(holds);
        if (!m_result.finished)
            v.push_back("the line did not finish: its last switch's address was never logged (" +
                        std::to_string(m_stored.size()) + " switches stored an address, " +
                        std::to_string(m_result.logged) + " log lines)");
    }

    const Config &m_config;
    const Behaviour &m_behaviour;
    const Fault &m_fault;
    std::mt19937 m_rng;
    CellResult m_result;
    fakes::TempFolder m_home;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<TranscriptTail> m_tail;
    std::unique_ptr<OperatedStation> m_station;
    int m_runs = 0;
    bool m_ready = false;

    std::vector<std::string> m_listAddresses, m_listColons, m_listKeys;
    std::string m_bench; // the switch on the bench now; empty between a swap and the next power-on
    bool m_portGone = false;
    SteadyClock::time_point m_lastTraffic;
    std::set<std::string> m_poweredOn, m_answered;
    std::optional<SteadyClock::time_point> m_lastAnswered; // when the line's last switch first answered
    std::map<std::string, std::set<std::string>> m_stored; // serial -> address keys
    std::string m_received;
    std::map<std::string, std::string> m_receivedBy; // address key -> the switch that last received it
    std::vector<std::string> m_boxes, m_answers, m_done;

    std::set<std::string> m_faulted;
    std::string m_pendingSerial;
    int m_pendingTrigger = 0; // 0 power-on, 1 the MAC command taken, 2 answered
    std::optional<SteadyClock::time_point> m_pendingAt;
};

// ---- the report
// -----------------------------------------------------------------------------------------------

inline std::string mark(const CellResult &r) {
    if (r.violations.empty())
        return "ok";
    std::string m;
    if (r.duplicates)
        m += "D" + std::to_string(r.duplicates);
    if (!r.finished)
        m += "U";
    if (m.empty() || r.violations.size() > static_cast<std::size_t>(r.duplicates + (r.finished ? 0 : 1)))
        m += "X";
    return m;
}

inline std::string report(const std::vector<CellResult> &results, const std::vector<Behaviour> &rowsOfTable,
                          const std::vector<Fault> &columnsOfTable, const Config &config) {
    std::ostringstream out;
    out << "MAC table: base seed " << config.seed << ", " << config.switches << " switches per cell, "
        << config.rounds << " round(s)\n";
    out << "  ok: every invariant held; Dn: n addresses on two or more switches; U: the line did not finish; "
           "X: another invariant broken\n";
    std::size_t width = 12;
    for (const auto &f : columnsOfTable)
        width = std::max(width, f.name.size() + 2);
    const auto padded = [](std::string text, std::size_t to) {
        text.resize(std::max(text.size() + 1, to), ' ');
        return text;
    };
    out << padded("", 18);
    for (const auto &f : columnsOfTable)
        out << padded(f.name, width);
    out << "\n";
    for (const auto &b : rowsOfTable) {
        std::string row = padded(b.name, 18);
        bool any = false;
        for (const auto &f : columnsOfTable) {
            std::string marks;
            for (const auto &r : results)
                if (r.behaviour == b.name && r.fault == f.name) {
                    marks += (marks.empty() ? "" : ",") + mark(r);
                    any = true;
                }
            row += padded(marks.empty() ? "-" : marks, width);
        }
        if (any)
            out << row << "\n";
    }
    int switches = 0, faultsStruck = 0, duplicates = 0, failed = 0, questions = 0, recoveries = 0;
    for (const auto &r : results) {
        switches += r.switches;
        faultsStruck += r.faults;
        duplicates += r.duplicates;
        questions += r.questions;
        recoveries += r.recoveries;
        failed += !r.violations.empty();
    }
    out << "cells " << results.size() << ", failed " << failed << "; switches " << switches
        << ", faults injected " << faultsStruck << ", duplicates " << duplicates << ", questions answered "
        << questions << ", silent switches power-cycled " << recoveries << "\n";
    return out.str();
}

// A cell of a table as the table makes it (a table of its own may make cells of a kind of its own).
using MakeCell = std::function<std::unique_ptr<Cell>(const Behaviour &, const Fault &, int round)>;

// Runs the selected cells, `config.jobs` at once, printing each as it ends; returns the results in order.
inline std::vector<CellResult> runTable(const std::vector<Behaviour> &rows,
                                        const std::vector<Fault> &columnsOfTable, const Config &config,
                                        const MakeCell &make) {
    ::signal(SIGPIPE, SIG_IGN); // a station killed while the test writes to it
    struct Job {
        const Behaviour *behaviour;
        const Fault *fault;
        int round;
    };
    std::vector<Job> jobs;
    for (int round = 0; round < config.rounds; ++round)
        for (const auto &b : rows)
            for (const auto &f : columnsOfTable)
                if (selected(config, b.name, f.name))
                    jobs.push_back({&b, &f, round});
    std::printf("MAC table: base seed %u (SKARVEL_TABLE_SEED), %zu cells, %d at once\n", config.seed,
                jobs.size(), config.jobs);
    std::fflush(stdout);
    std::vector<CellResult> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::mutex printing;
    std::vector<std::thread> workers;
    for (int w = 0; w < config.jobs; ++w)
        workers.emplace_back([&] {
            for (std::size_t i; (i = next++) < jobs.size();) {
                try {
                    results[i] = make(*jobs[i].behaviour, *jobs[i].fault, jobs[i].round)->run();
                } catch (const std::exception &e) {
                    results[i].behaviour = jobs[i].behaviour->name;
                    results[i].fault = jobs[i].fault->name;
                    results[i].violations.push_back(std::string("the cell could not run: ") + e.what());
                }
                const std::lock_guard lock(printing);
                const auto &r = results[i];
                std::printf(
                    "  %-30s %-6s %5.1f s  seed %-10u switches %d, faults %d, questions %d, logged %d, "
                    "in doubt %d, recoveries %d%s\n",
                    r.name().c_str(), mark(r).c_str(), r.seconds, r.seed, r.switches, r.faults, r.questions,
                    r.logged, r.doubts, r.recoveries, config.keep ? ("  " + r.folder).c_str() : "");
                std::fflush(stdout);
            }
        });
    for (auto &w : workers)
        w.join();
    return results;
}

// One line per failed cell: the cell, its seed, every check it broke, and how to run it alone.
inline std::vector<std::string> failures(const std::vector<CellResult> &results, const Config &config) {
    std::vector<std::string> out;
    for (const auto &r : results) {
        if (r.violations.empty())
            continue;
        std::string what = "cell " + r.name() + " (behaviour " + r.behaviour + ", fault " + r.fault +
                           ", seed " + std::to_string(r.seed) +
                           "; alone: SKARVEL_TABLE_SEED=" + std::to_string(config.seed) +
                           " SKARVEL_TABLE_CELLS=" + r.name() + "):";
        for (const auto &v : r.violations)
            what += "\n    " + v;
        for (const auto &n : r.notes)
            what += "\n    (note) " + n;
        out.push_back(what);
    }
    return out;
}

} // namespace mactable
