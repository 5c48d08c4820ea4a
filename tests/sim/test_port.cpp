// The port side of the simulator: slow UART, transcript, lifetime and setup errors.
#include "sim_test_support.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Declared here so runToExit can hand the test's own environment to posix_spawn.
extern char **environ;

namespace skarvel::simtest {
namespace {

// Sends each byte at least `spacing` after the previous one, as a pacing terminal does.
bool sendPaced(Terminal &term, std::string_view text, std::chrono::milliseconds spacing) {
    // The sleep comes before each byte, the first one included, so the first byte is also at least
    // `spacing` after whatever was written just before the call.
    for (char c : text) {
        std::this_thread::sleep_for(spacing);
        if (!term.send(std::string_view(&c, 1)))
            return false;
    }
    // Reached only when every byte was accepted; the loop stops at the first send that fails.
    return true;
}

// Builds a failure note that lists each received ('R') and dropped ('D') transcript record with
// its time in microseconds and its data. Sent and event records are left out, so the note shows
// only what reached the simulator's port.
std::string receivedRecords(const Transcript &t) {
    std::string text = "\nreceived:";
    for (const auto &r : t.records) {
        if (r.kind == 'R' || r.kind == 'D')
            text += "\n" + std::string(1, r.kind) + " " + std::to_string(r.usec) + " '" + r.data + "'";
    }
    return text;
}

TEST_F(SimFixture, SlowUartDropsUnpacedBytesAndKeepsPacedOnes) {
    constexpr auto gap = std::chrono::milliseconds(100);
    // With --uart-gap-ms 100, this test expects the simulator to drop a byte that arrives less
    // than 100 ms after the previous one.
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios", "--uart-gap-ms", "100"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();

    // Written at once, only the first byte survives; a paced CR then runs "s".
    ASSERT_TRUE(m_term->send("setip 192.0.2.66\r"));
    // The CR follows the burst by 200 ms, so it survives. With the surviving "s" it forms the
    // one-letter command "s", which the BIOS rejects.
    ASSERT_TRUE(sendPaced(*m_term, "\r", 2 * gap));
    ASSERT_TRUE(m_term->waitFor("Unknown command: s\r\n"))
        << m_term->tail() << receivedRecords(m_sim->transcript());
    // The address never reached the BIOS, so it is not echoed anywhere on the terminal.
    EXPECT_EQ(m_term->received().find("192.0.2.66"), std::string::npos);
    // The dropped record holds the 16 bytes that followed the first one in the burst.
    EXPECT_EQ(m_sim->transcript().dropped(), "etip 192.0.2.66\r");

    // Paced at twice the gap, nothing is lost.
    const std::size_t mark = m_term->mark();
    // At 200 ms a byte, each byte is twice the gap after the one before it.
    ASSERT_TRUE(sendPaced(*m_term, "setip 9\r", 2 * gap));
    // Searching from `mark` keeps the earlier output of this test from matching. The echo and the
    // reply must arrive together, in this order.
    ASSERT_TRUE(m_term->waitFor("setip 9\r\nLocal IP address set to 9\r\n", mark))
        << m_term->tail() << receivedRecords(m_sim->transcript());
    // Unchanged: the paced bytes add nothing to the dropped record.
    EXPECT_EQ(m_sim->transcript().dropped(), "etip 192.0.2.66\r");
}

TEST_F(SimFixture, TranscriptRecordsBothDirectionsWithTimes) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    const std::size_t mark = m_term->mark();
    ASSERT_TRUE(m_term->send("he"));
    ASSERT_TRUE(m_term->waitFor("he", mark)) << m_term->tail();
    // The explicit length of 5 keeps the NUL byte. Built from the literal alone, the string would
    // end at the NUL.
    ASSERT_TRUE(m_term->send(std::string("lp\x00\r\n", 5)));
    ASSERT_TRUE(m_term->waitFor("boot the switch OS", mark)) << m_term->tail();
    // Waiting for the prompt at the very end means the whole help reply has been written before
    // the transcripts are compared.
    ASSERT_TRUE(m_term->waitUntil([](const std::string &all) { return all.ends_with(kBiosPrompt); }));

    const Transcript t = m_sim->transcript();
    // The NUL is recorded like any other byte, which gives 7 bytes in all.
    EXPECT_EQ(t.received(), std::string("help\x00\r\n", 7));
    // Everything sent is recorded, once (the record follows the write).
    EXPECT_TRUE(
        m_sim->waitFor([&](const Transcript &now) { return now.sent() == m_term->received(); }, kWait))
        << m_sim->transcript().sent();
    // This is one entry for each received byte: bytes[1] is the 'e' of the first write and
    // bytes[2] the 'l' of the second.
    const auto bytes = t.receivedBytes();
    ASSERT_EQ(bytes.size(), 7u);
    EXPECT_LT(bytes[1].usec, bytes[2].usec); // "lp..." was written after "he" came back
    // Record times never go backwards, whatever their kind.
    for (std::size_t i = 1; i < t.records.size(); ++i)
        EXPECT_LE(t.records[i - 1].usec, t.records[i].usec);
    // The start event names the pseudo-terminal that the link points to.
    EXPECT_TRUE(t.hasEvent("start /dev/pts/"));
    EXPECT_TRUE(t.hasEvent("bios"));
}

TEST(TranscriptFormat, ParsesRecordsAndSkipsWhatIsNotOne) {
    // Each line holds a kind letter, a time in microseconds and the data, written as hex pairs for
    // port bytes. For example, "0d0a" gives "\r\n" and "4142" gives "AB". Event text stays as
    // written. "garbage" and the non-hex "zz" are skipped, and so is the last line, which has no
    // line end. That leaves E, R, D and S: four records.
    const Transcript t = parseTranscript("E 5 power-on 1 SIM0001\n"
                                         "R 10 0d0a\n"
                                         "garbage\n"
                                         "S 12 zz\n"
                                         "D 13 4142\n"
                                         "S 20 53776974636823\n"
                                         "R 30 41"); // still being written
    ASSERT_EQ(t.records.size(), 4u);
    EXPECT_EQ(t.events(), std::vector<std::string>{"power-on 1 SIM0001"});
    EXPECT_EQ(t.received(), "\r\n");
    EXPECT_EQ(t.dropped(), "AB");
    EXPECT_EQ(t.sent(), "Switch#");
    EXPECT_EQ(t.records[3].usec, 20);
}

TEST_F(SimFixture, TerminalClosingEndsTheSimulatorAndRemovesTheLink) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--countdown-ms", "50"}, false));
    // Before any terminal came, the switch boots on its own and the simulator stays.
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("login"); }, kWait));
    EXPECT_TRUE(m_sim->running());

    ASSERT_NO_FATAL_FAILURE(openTerm());
    ASSERT_TRUE(m_term->waitFor("Username: ")) << m_term->tail(); // kept for the late terminal
    m_term->close();
    // Closing the only terminal ends the simulator with code 0.
    EXPECT_EQ(m_sim->waitExit(kWait), 0) << m_sim->errorOutput();
    // The link is removed on the way out.
    EXPECT_FALSE(std::filesystem::is_symlink(m_sim->linkPath()));
    EXPECT_TRUE(m_sim->transcript().hasEvent("exit port-closed"));
}

TEST_F(SimFixture, KeepRunningOutlivesTheTerminalAndSigtermEndsIt) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios", "--keep-running"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    m_term->close();
    // With --keep-running, closing the terminal gives only a "port-close" event, and the process
    // goes on.
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("port-close"); }, kWait));

    // A new terminal opens the same link and is served as before.
    ASSERT_NO_FATAL_FAILURE(openTerm());
    ASSERT_TRUE(m_term->send("setip 192.0.2.9\r"));
    ASSERT_TRUE(m_term->waitFor("Local IP address set to 192.0.2.9")) << m_term->tail();

    // The "exit signal 15" event checked below shows that stop() ended the process with SIGTERM;
    // the link is removed in this case as well.
    EXPECT_EQ(m_sim->stop(), 0) << m_sim->errorOutput();
    EXPECT_FALSE(std::filesystem::is_symlink(m_sim->linkPath()));
    EXPECT_TRUE(m_sim->transcript().hasEvent("exit signal 15"));
}

// An adapter pulled in the middle of a session: the terminal reads a hang-up, the link and its device node
// go, and with --drop-ms a new port comes back under the same link with the switch where it was.
TEST_F(SimFixture, DroppedPortHangsUpVanishesAndComesBackWithTheSwitchGoingOn) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios", "--drop-after", "bios", "--drop-ms", "700"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    // The device path is kept so the test can later check that its node disappears.
    const std::string firstDevice = std::filesystem::read_symlink(m_sim->linkPath()).string();

    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("port-gone"); }, kWait));
    // symlink_status does not follow the link, so even a dangling link would count as existing
    // here; the link itself must be gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_sim->linkPath())));
    pollfd p{m_term->fd(), POLLIN, 0};
    // Waits up to 2 s for the terminal's descriptor to report something, which must include a
    // hang-up.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_TRUE(p.revents & POLLHUP);
    m_term->close(); // the last opener: the device node goes
    EXPECT_TRUE(m_term->waitClosedDevice(firstDevice));

    // A fresh pseudo-terminal appears behind the same link once the 700 ms from --drop-ms have
    // passed.
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("port-back /dev/pts/"); }, kWait));
    ASSERT_NO_FATAL_FAILURE(openTerm());
    // A bare CR brings the BIOS prompt back, which shows the switch did not reboot while the port
    // was away.
    ASSERT_TRUE(m_term->send("\r"));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail(); // still at the BIOS prompt
    EXPECT_TRUE(m_sim->running());
}

// The operator's hands by signal: SIGUSR1 power-cycles the switch on the bench, SIGUSR2 puts the next one
// there.
TEST_F(SimFixture, OperatorSignalsPowerCycleAndSwapTheSwitchOnTheBench) {
    ASSERT_NO_FATAL_FAILURE(startSim(
        {"--start", "bios", "--serials", "SW-1,SW-2", "--next-switch-ms", "300", "--countdown-ms", "5000"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    ::kill(m_sim->pid(), SIGUSR1);
    // After the power-cycle, the same switch boots again and prints its serial.
    ASSERT_TRUE(m_term->waitFor("Serial number: SW-1")) << m_term->tail();
    ::kill(m_sim->pid(), SIGUSR2);
    ASSERT_TRUE(m_term->waitFor("Serial number: SW-2")) << m_term->tail();
    const Transcript t = m_sim->transcript();
    // A value of -1 means the event was not found in the transcript.
    std::int64_t swapped = -1, next = -1;
    for (const auto &r : t.records) {
        if (r.kind == 'E' && r.data == "swap operator")
            swapped = r.usec;
        if (r.kind == 'E' && r.data == "power-on 2 SW-2")
            next = r.usec;
    }
    EXPECT_TRUE(t.hasEvent("power-cycle operator"));
    ASSERT_GE(swapped, 0);
    // 300000 µs is the 300 ms of --next-switch-ms. If the second power-on is missing, `next` stays
    // -1, the difference is negative and the check fails.
    EXPECT_GE(next - swapped, 300000);
    EXPECT_TRUE(m_sim->running());
}

// A port pulled at a random instant of a switch's work comes back after its time, with the switch where it
// was.
TEST_F(SimFixture, RandomDropTakesThePortAwayAndBringsItBack) {
    ASSERT_NO_FATAL_FAILURE(
        startSim({"--start", "bios", "--random-drop-ms", "1", "--drop-ms", "600", "--countdown-ms", "5000"}));
    ::kill(m_sim->pid(), SIGUSR1); // a power-on draws the instant
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("port-gone"); }, kWait));
    m_term->close();
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("port-back /dev/pts/"); }, kWait));
    std::int64_t gone = -1, back = -1;
    for (const auto &r : m_sim->transcript().records) {
        if (r.kind == 'E' && r.data == "port-gone")
            gone = r.usec;
        if (r.kind == 'E' && r.data.starts_with("port-back"))
            back = r.usec;
    }
    // 600000 µs is the 600 ms of --drop-ms, measured from the last "port-gone" to the last
    // "port-back".
    EXPECT_GE(back - gone, 600000);
    ASSERT_NO_FATAL_FAILURE(openTerm());
    ASSERT_TRUE(m_term->send("\x02"));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
}

TEST_F(SimFixture, DroppedPortWithoutReturnStaysGone) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "cli", "--drop-after", "cli", "--keep-running"}, false));
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("port-gone"); }, kWait));
    // The half second gives the port a chance to come back before the test checks that it did not.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_sim->linkPath())));
    EXPECT_FALSE(m_sim->transcript().hasEvent("port-back"));
    EXPECT_TRUE(m_sim->running());
}

TEST_F(SimFixture, BootOnOpenWaitsForTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--boot-on-open", "--countdown-ms", "100"}));
    ASSERT_TRUE(m_term->waitFor("Username: ")) << m_term->tail();
    const Transcript t = m_sim->transcript();
    std::int64_t openedAt = -1;
    std::int64_t bootedAt = -1;
    for (const auto &r : t.records) {
        // Only the first port-open and the first power-on count; the power-on must come after the
        // terminal opened.
        if (r.kind == 'E' && r.data == "port-open" && openedAt < 0)
            openedAt = r.usec;
        if (r.kind == 'E' && r.data.starts_with("power-on") && bootedAt < 0)
            bootedAt = r.usec;
    }
    ASSERT_GE(openedAt, 0);
    EXPECT_GT(bootedAt, openedAt);
}

TEST_F(SimFixture, StaleLinkOfAnEarlierRunIsReplaced) {
    const std::string link = m_dir.path() + "/COM1";
    // The pre-placed link points to a device that does not exist; the simulator has to replace it
    // rather than fail.
    ASSERT_EQ(::symlink("/dev/pts/does-not-exist", link.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    EXPECT_TRUE(std::filesystem::read_symlink(link).string().starts_with("/dev/pts/"));
}

struct SetupCase {
    const char *name;
    std::vector<std::string> args; // "{dir}" stands for the scratch folder
    // When true, a regular file holding "not a port" sits at the link path before the run and must
    // come through unchanged.
    bool regularFileAtLink;
    // This text must appear somewhere in the simulator's stderr.
    const char *message;
};

// Cases print as their name, which keeps the test names stable.
void PrintTo(const SetupCase &c, std::ostream *os) {
    *os << c.name;
}

class BadSetup : public ::testing::TestWithParam<SetupCase> {};

// Runs the simulator to its end; the exit code, or nullopt if it kept running.
std::optional<int> runToExit(std::vector<std::string> args, const std::string &errPath) {
    // The pointers go into `exe` and into `args`, which is taken by value so data() yields the
    // mutable char pointers that posix_spawn expects. Both stay alive until the spawn returns.
    std::vector<char *> argv;
    std::string exe = SimProcess::executable();
    argv.push_back(exe.data());
    for (auto &a : args)
        argv.push_back(a.data());
    // The argument vector must end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdout is discarded, and stderr goes to errPath, which is created or truncated.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn also yields nullopt, so the caller sees it the same way as a run that did not
    // end.
    if (rc != 0)
        return std::nullopt;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Polls every 5 ms. Once kWait has passed, the child is killed and reaped, so no zombie is
    // left behind.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(5ms);
    }
    // A child ended by a signal also gives nullopt.
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

TEST_P(BadSetup, ExitsWithCodeTwoAndSaysWhy) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string link = dir.path() + "/COM1";
    if (GetParam().regularFileAtLink) {
        // The temporary stream writes the text and closes at the end of the statement, before the
        // run.
        std::ofstream(link) << "not a port";
    }
    std::vector<std::string> args = GetParam().args;
    for (auto &a : args) {
        // Only the first "{dir}" of each argument is replaced; 5 is its length. For example,
        // "{dir}/nope" becomes "<scratch>/nope".
        if (auto at = a.find("{dir}"); at != std::string::npos)
            a.replace(at, 5, dir.path());
    }
    const std::string errPath = dir.path() + "/stderr.txt";
    // An exit with any code other than 2, or no exit within kWait, fails here.
    EXPECT_EQ(runToExit(args, errPath), 2);
    std::ifstream err(errPath);
    const std::string message((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    if (GetParam().regularFileAtLink) {
        std::ifstream kept(link);
        std::string content;
        std::getline(kept, content);
        EXPECT_EQ(content, "not a port");
    } else {
        // For the other cases, nothing is left at the link path, not even a dangling link.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
}

// Test names come from each case's `name`, through CaseName().
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSetup,
    ::testing::Values(
        SetupCase{"UnknownOption", {"--dir", "{dir}", "--bogus"}, false, "unknown option '--bogus'"},
        SetupCase{"BadNumber", {"--dir", "{dir}", "--countdown-ms", "soon"}, false, "--countdown-ms"},
        SetupCase{"BadChoice", {"--dir", "{dir}", "--mac-reply", "loud"}, false, "--mac-reply"},
        SetupCase{"BadRange", {"--dir", "{dir}", "--mac-prompt-ms", "2000-300"}, false, "--mac-prompt-ms"},
        SetupCase{"MissingValue", {"--dir", "{dir}", "--serial"}, false, "needs a value"},
        SetupCase{"MissingDir", {"--countdown-ms", "10"}, false, "missing --dir"},
        SetupCase{"DirNotThere", {"--dir", "{dir}/nope"}, false, "is not a directory"},
        SetupCase{"FileAtLinkPath", {"--dir", "{dir}"}, true, "is not a symbolic link"}),
    CaseName());

} // namespace
} // namespace skarvel::simtest
