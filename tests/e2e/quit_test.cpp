// SIGTERM, SIGINT and SIGHUP end the real program as closing its window does: what the switch sent up to the
// signal is in the session log, and the program exits cleanly.
#include "app/sessionlog.h"
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

// Everything the session log's files in the folder hold.
std::string sessionLog(const std::filesystem::path &folder) {
    std::string all;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder / "logs", ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        all += s.str();
    }
    return all;
}

TEST(QuitSignals, EndTheProgramCleanlyWithWhatItReceivedInTheSessionLog) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fakes::TempFolder dir;
        e2e::seedSamples(dir.path());
        e2e::Pty pty;
        pty.linkAs(dir.path() / "COM1");
        const pid_t pid = e2e::spawnProgram(dir.path(), {"SKARVEL_LINKED_PORTS=1"});
        ASSERT_GT(pid, 0);
        // The program reads and logs the line (told until it shows in the log: it may not be open yet).
        const double until = e2e::steadyNow() + 60;
        while (sessionLog(dir.path()).find("Switch is up") == std::string::npos && e2e::steadyNow() < until) {
            pty.send("Switch is up\r\n");
            ::usleep(200000);
        }
        ASSERT_NE(sessionLog(dir.path()).find("Switch is up"), std::string::npos);
        // A line without its end waits half a second before it is written: only a clean exit writes it at
        // once. The signal comes as soon as the program has taken it from the line.
        pty.send("Switch#");
        const double taken = e2e::steadyNow() + 10;
        while (pty.unread() > 0 && e2e::steadyNow() < taken)
            ::usleep(1000);
        ASSERT_EQ(pty.unread(), 0);
        ASSERT_EQ(::kill(pid, sig), 0);
        const auto status = e2e::waitForExit(pid, 30);
        ASSERT_TRUE(status.has_value()) << "did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        EXPECT_NE(sessionLog(dir.path()).find("< Switch#\n"), std::string::npos) << sessionLog(dir.path());
    }
}

// One direction of the session log, joined and unescaped.
std::string loggedStream(const std::filesystem::path &folder, char mark) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(folder / "logs", ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string s;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 15 && line[13] == mark)
                s += fakes::u8(app::unescapeLog(std::string_view(line).substr(15)));
    }
    return s;
}

// A signal in the middle of a flood: everything the program took from the line is in the session log at exit,
// also what arrived and no receive event had read yet.
TEST(QuitSignals, SigintDuringAFloodLeavesEverythingReadInTheSessionLog) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        fakes::TempFolder dir;
        e2e::seedSamples(dir.path());
        e2e::Pty pty;
        pty.linkAs(dir.path() / "COM1");
        const pid_t pid = e2e::spawnProgram(dir.path(), {"SKARVEL_LINKED_PORTS=1"});
        ASSERT_GT(pid, 0);
        std::string sent;
        const double until = e2e::steadyNow() + 60;
        while (loggedStream(dir.path(), '<').find("Switch is up") == std::string::npos &&
               e2e::steadyNow() < until) {
            pty.send("Switch is up\r\n");
            sent += "Switch is up\r\n";
            ::usleep(200000);
        }
        ASSERT_NE(loggedStream(dir.path(), '<').find("Switch is up"), std::string::npos);
        // 58 bytes a millisecond, and the signal half a second in.
        std::atomic<bool> stop{false};
        std::thread feeder([&] {
            for (int i = 0; !stop; ++i) {
                const std::string piece = "[" + std::to_string(i) + "] GigabitEthernet0/" +
                                          std::to_string(i % 28) + " up 1000 full\r\n";
                pty.send(piece);
                sent += piece;
                ::usleep(1000);
            }
        });
        ::usleep(500000 + 37000 * run);
        ASSERT_EQ(::kill(pid, SIGINT), 0);
        stop = true;
        feeder.join();
        const auto status = e2e::waitForExit(pid, 30);
        ASSERT_TRUE(status.has_value()) << "did not end";
        ASSERT_TRUE(WIFEXITED(*status));
        const int unread = pty.unread();
        ASSERT_GE(unread, 0);
        const std::string read = sent.substr(0, sent.size() - static_cast<std::size_t>(unread));
        const std::string log = loggedStream(dir.path(), '<');
        EXPECT_EQ(log.size(), read.size());
        EXPECT_TRUE(log == read) << "the log ends with: "
                                 << log.substr(log.size() - std::min<std::size_t>(80, log.size()));
    }
}

} // namespace
