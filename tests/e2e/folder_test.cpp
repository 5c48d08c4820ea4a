// The program's folder belongs to the bench: the program lays no sample files into it, and one window at a
// time works on it.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using e2e::Pty;

// The real program on `folder`, with these variables set; its exit status, or -1 when it had to be killed.
int runProgram(const std::filesystem::path &folder, const std::vector<std::string> &variables) {
    const pid_t pid = e2e::spawnProgram(folder, variables);
    if (pid < 0)
        return -2;
    const auto status = e2e::waitForExit(pid, 60);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A bench folder that lacks its MAC list and counter must not be filled with sample data: a sample list would
// be written to real switches, and a sample counter would hide the missing one.
TEST(ProgramFolder, StartingTheProgramLaysNoSampleFilesIntoItsFolder) {
    fakes::TempFolder dir;
    Pty pty;
    pty.linkAs(dir.path() / "COM1");
    ASSERT_EQ(runProgram(dir.path(), {"SKARVEL_LINKED_PORTS=1", "SKARVEL_QUIT_WHEN_SHOWN=1"}), 0);
    for (const char *name :
         {"MACautro.txt", "macna.txt", "BIOS.txt", "OS.txt", "test.txt", "erase.txt", "dingshi.txt"})
        EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_TRUE(dir.exists("110.txt")); // the program did start: it empties its page log
}

// Two windows on one folder would read the same counter and write the same rows to two switches.
TEST(ProgramFolder, ASecondWindowOnTheSameFolderRefusesToStart) {
    Pty pty;
    e2e::App first;
    pty.linkAs(first.dir.path() / "COM1");
    first.start();
    ASSERT_TRUE(first.f().MSComm1.PortOpen());

    e2e::ScriptedDialogs dialogs;
    qtui::WindowOptions o;
    o.folder = first.dir.path();
    o.allowSystemDevices = false;
    o.dialogs = &dialogs;
    {
        qtui::Program second(o);
        EXPECT_FALSE(second.started());
        EXPECT_FALSE(second.form().MSComm1.PortOpen());
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_NE(dialogs.shown[0].text.find(first.f().folder.displayRoot()), std::u16string::npos);
        EXPECT_NE(dialogs.shown[0].text.find(u"不会启动"), std::u16string::npos);
    }
    EXPECT_TRUE(first.f().MSComm1.PortOpen());

    // Once the first window is closed, the folder is free again.
    first.close();
    qtui::Program third(o);
    EXPECT_TRUE(third.started());
    EXPECT_TRUE(third.form().MSComm1.PortOpen());
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

// Named pipes in place of the pictures and the pool's settings the window reads as it starts, and of the
// script "bs" loads: the window
// starts, shows and answers the click at once with the unreadable-file message naming the file. A watchdog
// lets a blocked open go (it opens each pipe's other end) after a generous time, and says so: a read that
// waits on a pipe waits for ever, so this tells a blocked window from a slow one.
TEST(ProgramFolder, NamedPipesInPlaceOfDataFilesDoNotStallTheWindow) {
    e2e::App app;
    const std::vector<std::string> pipes = {"BIOS.txt",    "top1.jpg", "background.jpg",
                                            "skarvel.ico", "top.jpg",  "pool.conf"};
    for (const auto &name : pipes)
        ASSERT_EQ(::mkfifo((app.dir.path() / name).c_str(), 0644), 0) << name;
    std::atomic<bool> done{false}, letGo{false};
    std::thread watchdog([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done) {
            letGo = true;
            for (const auto &name : pipes) {
                const int fd = ::open((app.dir.path() / name).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    app.start();
    QTest::mouseClick(app.window->option1(0), Qt::LeftButton);
    QCoreApplication::processEvents();
    done = true;
    watchdog.join();
    EXPECT_FALSE(letGo) << "the window waited on a named pipe";
    EXPECT_TRUE(app.window->isVisible());
    EXPECT_FALSE(app.f().bs);
    ASSERT_FALSE(app.dialogs.shown.empty());
    const std::u16string &box = app.dialogs.shown.back().text;
    EXPECT_NE(box.find(app.f().folder.displayRoot() + u"/BIOS.txt"), std::u16string::npos) << fakes::u8(box);
}

} // namespace
