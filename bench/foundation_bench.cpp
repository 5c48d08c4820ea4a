// Start-up to the first shown window (offscreen, whole process, median of repeated runs), and delay(1): how
// long it really waits and how much processor time it uses while waiting.
#include "app/startup.h"
#include "fakes/fakes.h"
#include "qt/QtServices.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pty.h>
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

void startUp(int runs) {
    fakes::TempFolder folder;
    fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", folder.path());
    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return;
    std::filesystem::create_symlink(name, folder.path() / "COM1");
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double t0 = wallNow();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("SKARVEL_HOME", folder.path().c_str(), 1);
            ::setenv("SKARVEL_LINKED_PORTS", "1", 1);
            ::setenv("SKARVEL_QUIT_WHEN_SHOWN", "1", 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::setenv("XDG_RUNTIME_DIR", folder.path().c_str(), 1);
            ::execl(SKARVEL_EXE, SKARVEL_EXE, static_cast<char *>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        times.push_back(wallNow() - t0);
    }
    ::close(master);
    ::close(slave);
    std::printf("start-up to first shown window (offscreen, whole process): median %.1f ms over %d runs "
                "(min %.1f, max %.1f); target <= 300 ms\n",
                median(times) * 1e3, runs, *std::min_element(times.begin(), times.end()) * 1e3,
                *std::max_element(times.begin(), times.end()) * 1e3);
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
    startUp(runs);
    delayAccuracy(250);
    return 0;
}
