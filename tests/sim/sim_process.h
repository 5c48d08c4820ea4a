// Test harness for skarvel-sim, the simulated switch (see sim/README.md).
//
// Link the CMake target `skarvel_sim_harness`: it adds this folder to the include
// path, defines SKARVEL_SIM_PATH (the simulator executable) and builds the
// simulator before the test. No test framework is needed.
//
//   skarvel::simtest::SimProcess sim(programDir, {"--countdown-ms", "200"});
//   ASSERT_TRUE(sim.start());                 // DIR/COM1 now links to the pty
//   ... let the program under test open sim.linkPath() ...
//   ASSERT_TRUE(sim.waitFor([](const auto& t) { return t.hasEvent("bios"); }, 5s));
//   auto bytes = sim.transcript().receivedBytes();  // what the terminal sent, with times
//   EXPECT_EQ(sim.stop(), 0);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace skarvel::simtest {

// One line of the transcript.
struct TranscriptRecord {
    char kind = 0;         // 'R' received, 'D' dropped by the slow UART, 'S' sent, 'E' event
    std::int64_t usec = 0; // microseconds since the simulator started
    std::string data;      // the bytes (R, D, S) or the event text (E)
};

struct TimedByte {
    std::int64_t usec = 0; // arrival time of the read() that brought the byte
    char byte = 0;
};

struct Transcript {
    std::vector<TranscriptRecord> records;

    std::string received() const; // every byte received, in order
    std::string dropped() const;  // the received bytes the slow UART dropped
    std::string sent() const;     // every byte sent, in order
    std::vector<TimedByte> receivedBytes() const;
    std::vector<std::string> events() const;
    bool hasEvent(std::string_view prefix) const; // an event text starting with prefix
};

// Parses transcript text; lines that do not parse are skipped.
Transcript parseTranscript(std::string_view text);
// Reads a transcript file; a missing file gives an empty transcript.
Transcript readTranscript(const std::string &path);

// The simulator as a child process. Its transcript and stderr go to
// DIR/<link>.sim-transcript and DIR/<link>.sim-stderr.
class SimProcess {
public:
    // dir: the program folder that receives the link; args: further options
    // (without --dir, --link and --transcript, which the harness sets).
    explicit SimProcess(std::string dir, std::vector<std::string> args = {}, std::string link = "COM1");
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess(); // stops the simulator if it still runs

    // Starts the simulator; true once it is ready and its link points at its
    // pseudo-terminal. False when it could not be started or exited first (see
    // exitCode() and errorOutput()).
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool running();
    // The exit code once the process has ended (128 + signal when killed).
    std::optional<int> exitCode();
    // Waits for the process to end by itself; its exit code, or nullopt on timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after the timeout; reaps and returns the exit code.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    pid_t pid() const { return m_pid; }
    const std::string &linkPath() const { return m_linkPath; }
    const std::string &transcriptPath() const { return m_transcriptPath; }
    std::string errorOutput() const;
    Transcript transcript() const;

    // Polls the transcript until the predicate holds; false at the deadline or
    // when the simulator has ended without it holding.
    bool waitFor(const std::function<bool(const Transcript &)> &predicate, std::chrono::milliseconds timeout);
    // Waits until everything sent so far contains `text`.
    bool waitForSent(std::string_view text, std::chrono::milliseconds timeout);

    static std::string executable();

private:
    void reap(bool block);

    std::string m_dir;
    std::vector<std::string> m_args;
    std::string m_linkPath;
    std::string m_transcriptPath;
    std::string m_stderrPath;
    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

} // namespace skarvel::simtest
