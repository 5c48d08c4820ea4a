// The interactive terminal through the whole window over a pseudo-terminal:
// - typed-line pacing on the wire: the gaps between the characters of a typed line (110 per hold), measured
// at
//   the far end, against hold × 20 ms: the shortest gap, and how many fall below hold × 20 ms − 1 ms (target:
//   none, since the hold counts from each write's return; late writes only lengthen a gap). The same lines
//   from a bare loop of sleeps and writes on a fixed grid show what this machine allows;
// - processor time of the whole process in both consoles while a separate process feeds the line with a
//   switch console stream at the 115200-baud line rate, 58 bytes every 5 ms (share of one core; target 2 %;
//   the far end's reading thread, which runs in this process, is not counted).
//   The cost per MB at full speed is measured on the program itself by terminal_flood.py.
// - the peak memory the process needs per MB the pane holds (target 4 MB).
// Usage: bench_terminal_window [seconds, default 10] [form|pane: that console alone, no pacing | memory |
//        pacing: typed-line pacing alone]
#include "app/startup.h"
#include "far_end.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"
#include "qt/QtServices.h"
#include "terminal_log.h"

#include "fakes/fakes.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program's window in a fresh folder, its port 1 linked to the far end and opened at start-up.
struct Program {
    fakes::TempFolder dir;
    benchfar::FarEnd far;
    benchfar::CountingDialogs dialogs;
    std::unique_ptr<qtui::Program> program;
    qtui::Form1Window *window = nullptr;

    Program() {
        fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", dir.path());
        std::filesystem::create_symlink(far.name(), dir.path() / "COM1");
        program = std::make_unique<qtui::Program>(qtui::WindowOptions{dir.path(), false, &dialogs, nullptr});
        window = &program->window();
        window->show();
        QApplication::processEvents();
        window->surface()->setFocus();
    }
    app::Form1 &f() { return window->form(); }
};

// Runs the event loop until `done` holds, checking every 20 ms (the loop itself sleeps meanwhile).
void runUntil(const std::function<bool()> &done, double timeoutSeconds) {
    QEventLoop loop;
    QTimer check;
    const double deadline = wallSeconds() + timeoutSeconds;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done() || wallSeconds() > deadline)
            loop.quit();
    });
    check.start(20);
    loop.exec();
}

// The gaps of 5 lines at one hold, against hold × 20 ms.
void reportGaps(const char *what, double hold, std::vector<double> gaps, int merged) {
    if (gaps.empty()) {
        std::printf("%s, hold %.0f: nothing arrived\n", what, hold);
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    const double want = hold * 0.02;
    int within = 0, short1 = 0;
    for (double g : gaps) {
        within += std::fabs(g - want) <= 0.003 ? 1 : 0;
        short1 += g < want - 0.001 ? 1 : 0;
    }
    std::printf(
        "%s, hold %.0f (%.0f ms): %zu gaps, shortest %.2f ms (%+.2f), %d below %.0f ms - 1 ms; median "
        "%.2f ms, longest %.2f; %d of %zu within +-3 ms; %d characters arrived together with another\n",
        what, hold, want * 1e3, gaps.size(), gaps.front() * 1e3, (gaps.front() - want) * 1e3, short1,
        want * 1e3, gaps[gaps.size() / 2] * 1e3, gaps.back() * 1e3, within, gaps.size(), merged);
}

// Gaps between the pieces that arrived from index `from` on; gaps shorter than the hold less 1 ms are named.
void collectGaps(const std::vector<std::pair<double, std::string>> &pieces, std::size_t from, double hold,
                 int round, std::vector<double> &gaps, int &merged) {
    for (std::size_t i = from + 1; i < pieces.size(); ++i) {
        gaps.push_back(pieces[i].first - pieces[i - 1].first);
        if (gaps.back() < hold * 0.02 - 0.001)
            std::printf("  short gap %zu of line %d: %.2f ms\n", i - from, round, gaps.back() * 1e3);
        merged += static_cast<int>(pieces[i].second.size()) - 1;
    }
}

const QString kTypedLine = QStringLiteral("show interfaces status");

void typedLinePacing() {
    Program p;
    if (!p.f().MSComm1.PortOpen()) {
        std::printf("typed-line pacing: the port did not open\n");
        return;
    }
    for (const double hold : {1.0, 2.0, 5.0}) {
        p.window->runHandler([&] { p.f().hold = hold; });
        std::vector<double> gaps;
        int merged = 0;
        for (int round = 0; round < 5; ++round) {
            // The far end does not echo; the echo of a switch would reset the count of typed characters,
            // which otherwise keeps growing (Enter writes and waits only for the characters of its line).
            p.window->runHandler([&] { p.f().ib = 0; });
            const std::size_t before = p.far.pieces().size();
            QTest::keyClicks(p.window->surface(), kTypedLine);
            QTest::keyClick(p.window->surface(), Qt::Key_Return);
            const std::size_t want = static_cast<std::size_t>(kTypedLine.size()) + 1;
            runUntil(
                [&] {
                    std::size_t got = 0;
                    const auto pieces = p.far.pieces();
                    for (std::size_t i = before; i < pieces.size(); ++i)
                        got += pieces[i].second.size();
                    return got >= want;
                },
                10);
            collectGaps(p.far.pieces(), before, hold, round, gaps, merged);
        }
        reportGaps("typed-line pacing", hold, gaps, merged);
    }
}

// What this machine allows: the same lines written by a bare loop that sleeps to each character's time on a
// fixed grid and writes it into the same kind of pseudo-terminal. Gaps this loop misses are the machine's
// (a virtual processor not running when its sleep ends), not the program's.
void bareLoopPacing() {
    benchfar::FarEnd far;
    const int line = ::open(far.name().c_str(), O_RDWR | O_NOCTTY);
    if (line < 0) {
        std::perror("open");
        return;
    }
    const std::string text = kTypedLine.toStdString() + "\r";
    for (const double hold : {1.0, 2.0, 5.0}) {
        std::vector<double> gaps;
        int merged = 0;
        for (int round = 0; round < 5; ++round) {
            const std::size_t before = far.pieces().size();
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < text.size(); ++k) {
                std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                          std::chrono::duration<double>(hold * 0.02 * k)));
                if (::write(line, &text[k], 1) != 1)
                    std::perror("write");
            }
            runUntil([&] { return far.pieces().size() >= before + text.size(); }, 1);
            collectGaps(far.pieces(), before, hold, round, gaps, merged);
        }
        reportGaps("bare sleep-and-write loop", hold, gaps, merged);
    }
    ::close(line);
}

// A separate process writes `bytes` of the console stream into the far end, `chunk` bytes at a time, one
// chunk every `everySeconds`.
pid_t feed(int master, std::size_t bytes, std::size_t chunk, double everySeconds, bool noProgress = false) {
    std::string data = terminalbench::bootLog(bytes);
    if (noProgress) // without "%", no batch is a progress flood that the receive event drops
        std::replace(data.begin(), data.end(), '%', '.');
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const double t0 = wallSeconds();
    for (std::size_t at = 0, n = 0; at < data.size(); at += chunk, ++n) {
        const double due = t0 + static_cast<double>(n) * everySeconds;
        const double now = wallSeconds();
        if (due > now)
            ::usleep(static_cast<useconds_t>((due - now) * 1e6));
        std::size_t done = 0;
        const std::size_t len = std::min(chunk, data.size() - at);
        while (done < len) {
            const ssize_t w = ::write(master, data.data() + at + done, len - done);
            if (w <= 0)
                ::_exit(1);
            done += static_cast<std::size_t>(w);
        }
    }
    ::_exit(0);
}

struct FloodResult {
    double cpu;      // the window's whole process, the far end's reading thread excluded
    double feedWall; // over this time
};

// Measured from `warmUp` seconds into the feeding (the first text a console shows loads its font's glyphs
// once) to its end.
FloodResult flood(bool paneConsole, std::size_t bytes, std::size_t chunk, double everySeconds,
                  double warmUp) {
    Program p;
    if (paneConsole)
        QTest::keyClick(p.window->surface(), Qt::Key_F, Qt::ControlModifier);
    runUntil([] { return false; }, 0.5);
    if (paneConsole != p.f().RichTextBox1.visible())
        std::printf("  (the console did not switch)\n");
    const double start = wallSeconds();
    const pid_t child = feed(p.far.master(), bytes, chunk, everySeconds);
    double c0 = -1, w0 = 0, reader0 = 0;
    int status = 0;
    runUntil(
        [&] {
            if (c0 < 0 && wallSeconds() >= start + warmUp)
                c0 = cpuSeconds(), w0 = wallSeconds(), reader0 = p.far.readerCpuSeconds();
            return ::waitpid(child, &status, WNOHANG) == child;
        },
        bytes / 5000.0 + 30);
    const FloodResult r{cpuSeconds() - c0 - (p.far.readerCpuSeconds() - reader0), wallSeconds() - w0};
    if (::waitpid(child, &status, WNOHANG) == 0) {
        std::printf(
            "  the program stopped reading: port open %d, receive threshold %d, boxes %d, pane visible %d\n",
            p.f().MSComm1.PortOpen(), p.f().MSComm1.RThreshold, p.dialogs.shown,
            p.f().RichTextBox1.visible());
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    if (p.dialogs.shown > 0)
        std::printf("  (%d message boxes were shown)\n", p.dialogs.shown);
    return r;
}

double rssMb(const char *field) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    char line[256];
    double kb = 0;
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, field, &kb) == 1)
            break;
    if (f)
        std::fclose(f);
    return kb / 1024;
}

double peakRssMb() {
    return rssMb("VmHWM: %lf");
}

// Memory per MB the pane holds: pieces of 1000 characters 100 ms apart (a receive event with its wait and
// page pauses takes less), so that every batch stays below the 2000 characters that empty the pane, and the
// pane keeps everything. Measured in the pane console, where the pane's widget holds the text too.
void paneMemory(double seconds) {
    Program p;
    // The pane console: a hidden pane's widget takes the text only when it is shown.
    QTest::keyClick(p.window->surface(), Qt::Key_F, Qt::ControlModifier);
    runUntil([] { return false; }, 0.5);
    if (!p.f().RichTextBox1.visible())
        std::printf("  (the console did not switch)\n");
    const double rss0 = peakRssMb(), now0 = rssMb("VmRSS: %lf");
    const std::size_t size0 = p.f().RichTextBox1.text().size();
    const auto pieces = static_cast<std::size_t>(seconds / 0.1);
    const pid_t child = feed(p.far.master(), pieces * 1000, 1000, 0.1, true);
    int status = 0;
    runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, seconds + 30);
    runUntil([] { return false; }, 0.5);
    const double held = static_cast<double>(p.f().RichTextBox1.text().size() - size0) / (1 << 20);
    std::printf(
        "pane memory: %zu characters sent, %.2f MB held, peak RSS grew %.2f MB and RSS %.2f MB per MB held "
        "(peak %.1f MB)\n",
        pieces * 1000, held, (peakRssMb() - rss0) / held, (rssMb("VmRSS: %lf") - now0) / held, peakRssMb());
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qtui::returnFreedMemory(); // as the program does
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    if (argc > 2 && std::string(argv[2]) == "memory") {
        paneMemory(seconds);
        return 0;
    }
    if (argc <= 2 || std::string(argv[2]) == "pacing") {
        typedLinePacing();
        bareLoopPacing();
    }
    if (argc > 2 && std::string(argv[2]) == "pacing")
        return 0;
    for (const bool pane : {false, true}) {
        const char *console = pane ? "pane console" : "form console";
        if (argc > 2 && std::string(argv[2]) != (pane ? "pane" : "form"))
            continue;
        const auto chunks = static_cast<std::size_t>((seconds + 2) / 0.005);
        const FloodResult rate = flood(pane, chunks * 58, 58, 0.005, 2);
        std::printf("%s, 115200-baud line rate: %.2f %% of a core over %.1f s\n", console,
                    100.0 * rate.cpu / rate.feedWall, rate.feedWall);
    }
    return 0;
}
