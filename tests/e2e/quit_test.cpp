// SIGTERM, SIGINT and SIGHUP end the real program as closing its window does: what the switch sent up to the
// signal is in the session log, and the program exits cleanly.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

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

} // namespace
