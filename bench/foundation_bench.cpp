// Start-up to the first shown window (from the start of the process until its first painted picture is
// handed to the display, and the whole process with its way out; medians of repeated runs), offscreen and in
// a real X session (a private Xvfb), beside the floor a minimal Qt Widgets window sets on the same machine;
// and delay(1): how long it really waits and how much processor time it uses while waiting.
// Usage: bench_foundation [runs, default 15] [x: the X session only]
#include "app/startup.h"
#include "fakes/fakes.h"
#include "qt/QtServices.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double wallNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A private X server on the first free display number; stopped when this goes.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten",
                     "tcp", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            display += c;
        ::close(fds[0]);
        if (!display.empty())
            display.insert(0, ":");
    }
    ~Xvfb() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
};

// `display` empty: the offscreen platform.
struct Start {
    double whole = 0;  // the whole process, its way out included
    double shown = -1; // to the shown window; below 0 when the program did not tell
};

// One start of `exe` with the environment of a start-up run, timed from the fork.
Start startOnce(const char *exe, const std::string &display, const std::filesystem::path &folder) {
    Start s;
    int out[2];
    if (::pipe(out) != 0)
        return s;
    const double t0 = wallNow();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("SKARVEL_HOME", folder.c_str(), 1);
        ::setenv("SKARVEL_LINKED_PORTS", "1", 1);
        ::setenv("SKARVEL_QUIT_WHEN_SHOWN", "1", 1);
        if (display.empty()) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        } else {
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::setenv("DISPLAY", display.c_str(), 1);
        }
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        ::execl(exe, exe, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    s.whole = wallNow() - t0;
    // The program tells when its window was shown (the steady clock, as wallNow reads it).
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    const auto at = said.find("shown ");
    if (at != std::string::npos)
        s.shown = std::strtod(said.c_str() + at + 6, nullptr) - t0;
    return s;
}

// The program's start-up, and the floor beneath it: a minimal Qt Widgets window started alternately with it,
// so that both see the same machine.
void startUp(int runs, const std::string &display) {
    fakes::TempFolder folder;
    fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", folder.path());
    ::chmod(folder.path().c_str(), 0700); // Qt wants its runtime folder private
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    std::filesystem::create_symlink(name, folder.path() / "COM1");
    std::vector<double> times, shownTimes, floorShown;
    for (int i = 0; i < runs; ++i) {
        const Start s = startOnce(SKARVEL_EXE, display, folder.path());
        times.push_back(s.whole);
        if (s.shown >= 0)
            shownTimes.push_back(s.shown);
        const Start f = startOnce(QT_FLOOR_EXE, display, folder.path());
        if (f.shown >= 0)
            floorShown.push_back(f.shown);
    }
    ::close(master);
    ::close(slave);
    const char *where = display.empty() ? "offscreen" : "X session";
    if (shownTimes.size() == times.size())
        std::printf("start-up to the shown window (%s, from the start of the process until its first painted "
                    "picture is handed to the display): median %.1f ms over %d runs (min %.1f, max %.1f); "
                    "target <= 300 ms offscreen, 120 ms in an X session\n",
                    where, median(shownTimes) * 1e3, runs,
                    *std::min_element(shownTimes.begin(), shownTimes.end()) * 1e3,
                    *std::max_element(shownTimes.begin(), shownTimes.end()) * 1e3);
    else
        std::printf("start-up: the program did not tell when its window was shown in %zu of %d runs\n",
                    times.size() - shownTimes.size(), runs);
    std::printf("  the whole process, its way out included: median %.1f ms (min %.1f, max %.1f)\n",
                median(times) * 1e3, *std::min_element(times.begin(), times.end()) * 1e3,
                *std::max_element(times.begin(), times.end()) * 1e3);
    if (static_cast<int>(floorShown.size()) == runs && shownTimes.size() == times.size())
        std::printf(
            "  the floor, a minimal Qt Widgets window started alternately (bench_qt_floor): median %.1f "
            "ms (min %.1f, max %.1f); the program takes %.2f times as long\n",
            median(floorShown) * 1e3, *std::min_element(floorShown.begin(), floorShown.end()) * 1e3,
            *std::max_element(floorShown.begin(), floorShown.end()) * 1e3,
            median(shownTimes) / median(floorShown));
    else
        std::printf("  the floor (bench_qt_floor) did not tell when its window was shown in %zu of %d runs\n",
                    static_cast<std::size_t>(runs) - floorShown.size(), runs);
}

void delayAccuracy(int runs) {
    fakes::TestForm t;
    qtui::SteadyClock clock;
    app::Form1 f{app::Platform{t.serial, t.rtb1, t.rtb2, t.rtb3, t.surface, t.dialogs, clock, t.timers,
                               t.events, t.folder, t.clipboard}};
    std::vector<double> waits;
    const double cpu0 = cpuNow();
    const double wall0 = wallNow();
    for (int i = 0; i < runs; ++i) {
        const double a = wallNow();
        app::delay(f, 1);
        // The clock keeps the wait; the window sleeps it before anything outside the program can tell.
        clock.settle();
        waits.push_back(wallNow() - a);
    }
    const double wall = wallNow() - wall0;
    const double cpu = cpuNow() - cpu0;
    std::printf("delay(1): median %.3f ms, min %.3f, max %.3f over %d waits (target 20 +- 2 ms); "
                "processor time while waiting %.2f %% of one core (target < 2 %%)\n",
                median(waits) * 1e3, *std::min_element(waits.begin(), waits.end()) * 1e3,
                *std::max_element(waits.begin(), waits.end()) * 1e3, runs, 100.0 * cpu / wall);
}

} // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const bool xOnly = argc > 2 && std::strcmp(argv[2], "x") == 0;
    if (!xOnly)
        startUp(runs, "");
    {
        const Xvfb x;
        if (x.display.empty())
            std::printf("start-up in an X session: Xvfb did not start\n");
        else
            startUp(runs, x.display);
    }
    if (!xOnly)
        delayAccuracy(250);
    return 0;
}
