// SIGTERM, SIGINT and SIGHUP end the real program as closing its window does: what the switch sent up to the
// signal is in the session log, and the program exits cleanly.
#include "app/sessionlog.h"
#include "e2e/harness.h"
#include "qt/QuitSignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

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
#include <unistd.h>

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

// The processor time the process has used so far (clock ticks), or -1 when it has ended.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return utime + stime;
}

// Waits until the process has used no processor time for half a second: it waits for the operator.
bool waitsForTheOperator(pid_t pid) {
    const double until = e2e::steadyNow() + 60;
    long last = cpuTicks(pid);
    int still = 0;
    while (e2e::steadyNow() < until && last >= 0) {
        ::usleep(100000);
        const long now = cpuTicks(pid);
        still = now == last ? still + 1 : 0;
        last = now;
        if (still >= 5)
            return true;
    }
    return false;
}

// A message box open while the program starts (here: the page log 110.txt cannot be written, as a directory
// stands in its place) does not hold off a shutdown: the box closes as its safe answer and the program ends
// as the window's close ends it, with a clean exit.
TEST(QuitSignals, EndTheProgramWhileTheStartUpBoxIsOpen) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fakes::TempFolder dir;
        e2e::seedSamples(dir.path());
        std::filesystem::create_directory(dir.path() / "110.txt");
        e2e::Pty pty;
        pty.linkAs(dir.path() / "COM1");
        const pid_t pid = e2e::spawnProgram(dir.path(), {"SKARVEL_LINKED_PORTS=1"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(waitsForTheOperator(pid));
        // The box is open and the port not yet: start-up opens it after the box.
        pty.send("Switch#");
        ::usleep(200000);
        EXPECT_GT(pty.unread(), 0);
        ASSERT_EQ(::kill(pid, sig), 0);
        const auto status = e2e::waitForExit(pid, 30);
        ASSERT_TRUE(status.has_value()) << "did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        // The window's close took what the switch had sent into the session log as it closed the port.
        EXPECT_NE(sessionLog(dir.path()).find("< Switch#\n"), std::string::npos) << sessionLog(dir.path());
    }
}

// A second window on a folder another holds tells so in a box and does not start; a signal while that box is
// open ends it as answering the box does.
TEST(QuitSignals, EndTheProgramWhileTheFolderInUseBoxIsOpen) {
    fakes::TempFolder dir;
    e2e::seedSamples(dir.path());
    const pid_t first = e2e::spawnProgram(dir.path(), {"SKARVEL_LINKED_PORTS=1"});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(waitsForTheOperator(first));
    const pid_t second = e2e::spawnProgram(dir.path(), {"SKARVEL_LINKED_PORTS=1"});
    ASSERT_GT(second, 0);
    ASSERT_TRUE(waitsForTheOperator(second));
    ASSERT_EQ(::kill(second, SIGTERM), 0);
    const auto status = e2e::waitForExit(second, 30);
    ASSERT_TRUE(status.has_value()) << "did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 1); // it did not start
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    const auto firstStatus = e2e::waitForExit(first, 30);
    ASSERT_TRUE(firstStatus.has_value());
    EXPECT_TRUE(WIFEXITED(*firstStatus));
}

// A message box open in the running window (the factory-reset question, opened by a click on the window) is a
// real QMessageBox: each quit signal closes it as its safe answer, Cancel, so nothing is erased, and the
// window then closes as the operator's close does: the port is closed and what the switch sent is in the
// session log. The window and the signal handling are the program's own, set up as main() sets them up.
TEST(QuitSignals, CloseTheOpenBoxAsItsSafeAnswerAndThenTheWindow) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fakes::TempFolder dir;
        e2e::seedSamples(dir.path());
        e2e::Pty pty;
        pty.linkAs(dir.path() / "COM1");
        qtui::WindowOptions o;
        o.folder = dir.path();
        o.allowSystemDevices = false; // no scripted dialogs: real message boxes
        auto program = std::make_unique<qtui::Program>(o);
        qtui::Form1Window *window = &program->window();
        qtui::QuitSignals quitSignals([&window](int) {
            if (window)
                window->quitFromOutside();
        });
        ASSERT_TRUE(quitSignals.installed());
        window->show();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(window->form().MSComm1.PortOpen());
        pty.send("Switch#");
        ASSERT_TRUE(e2e::waitUntil([&] { return pty.unread() == 0; }));

        bool boxSeen = false;
        bool signalled = false;
        // While the box waits: the signal.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || signalled)
                return;
            boxSeen = true;
            signalled = true;
            ::kill(::getpid(), sig);
        });
        poll.start(20);
        // The click on the window's surface asks whether to erase the configuration.
        QTest::mouseClick(window->surface(), Qt::LeftButton, {}, QPoint(2, 2));
        ASSERT_TRUE(e2e::waitUntil([&] { return !window->isVisible(); }, 20000)) << "the window stayed open";
        poll.stop();
        EXPECT_TRUE(boxSeen);
        EXPECT_FALSE(QApplication::activeModalWidget());
        EXPECT_FALSE(window->form().sd) << "the erase script was loaded: the box was answered OK";
        EXPECT_FALSE(window->form().MSComm1.PortOpen());
        program.reset();
        window = nullptr;
        EXPECT_NE(sessionLog(dir.path()).find("< Switch#\n"), std::string::npos) << sessionLog(dir.path());
    }
}

} // namespace
