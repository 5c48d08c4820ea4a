// Bench automation: the processor time timed input uses while it sends ten lines (about 18 s of waits), and
// the upgrade's reaction from "Boot]: " arriving at the serial port to the first byte of the BIOS script on
// the wire, with a pane that holds 1 MB of text (the logic on its doubles, and the whole window over a
// pseudo-terminal), with the sample scripts and with a BIOS script of 1 MB (its commands followed by 1 MB of
// text after the last line end, which is read and cut at every step but never sent), and the refusal of a
// data file far over its size limit.
#include "app/startup.h"
#include "fakes/fakes.h"
#include "far_end.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"
#include "qt/QtServices.h"
#include "receive/mac.h"
#include "receive/oncomm.h"
#include "tools/modes.h"
#include "tools/timed.h"

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double cpuNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// 1 MB of what a switch prints, without any of the prompts the upgrade looks for.
std::u16string paneFiller() {
    const std::u16string line =
        u"GigabitEthernet0/12 is up, line protocol is up; 1000Mb/s, Full-duplex (CRC 0)\r\n";
    std::u16string s;
    s.reserve(1 << 20);
    while (s.size() + line.size() <= (1u << 20))
        s += line;
    s.append((1u << 20) - s.size(), u'.');
    return s;
}

// The real sleeping clock, noting when each wait began and ended.
struct NotingClock : qtui::SteadyClock {
    struct Wait {
        double from, until, woke;
    };
    std::vector<Wait> waits;
    void waitUntil(double t) override {
        const double from = now();
        // Slept at once, so that `woke` is when the wait really ended.
        SteadyClock::waitUntil(t);
        settle();
        waits.push_back({from, t, now()});
    }
};

// The window's data on the doubles, but on the real sleeping clock.
struct SteadyForm {
    fakes::TestForm t;
    NotingClock clock;
    fakes::FakeSerialLine serial{clock};
    app::Form1 f{app::Platform{serial, t.rtb1, t.rtb2, t.rtb3, t.surface, t.dialogs, clock, t.timers,
                               t.events, t.folder, t.clipboard}};
    SteadyForm() {
        t.dir.write("macna.txt", " 0 \r\n");
        f.Me.Width = 14808;
        f.Me.Height = 9174;
        app::Form_Load(f);
    }
};

void timedInputCpu() {
    SteadyForm s;
    std::string script;
    for (int i = 1; i <= 10; ++i)
        script += "show interface gigabitethernet 0/" + std::to_string(i) + "\r\n";
    s.t.dir.write("dingshi.txt", script);
    s.f.din = 360; // the next tick sends
    const double wall0 = s.clock.now();
    const double cpu0 = cpuNow();
    tools::Timer7_Timer(s.f);
    const double cpu = cpuNow() - cpu0;
    const double wall = s.clock.now() - wall0;
    std::printf(
        "timed input, one sending of %zu lines: %.2f s wall, %.2f ms processor time = %.4f %% of one core "
        "(target < 2 %%)\n",
        s.serial.writes.size(), wall, cpu * 1e3, 100.0 * cpu / wall);
}

const std::string kBiosScript = "setip 192.0.2.10\r\nupgrade bios skarvel-bios.bin\r\n\r\n";

// The BIOS script with 1 MB of text after its last line end.
std::string bigBiosScript() {
    return kBiosScript + std::string(1 << 20, 'x');
}

const char *scriptName(bool big) {
    return big ? "a 1 MB BIOS script" : "the sample scripts";
}

void reactionOnDoubles(int runs, bool bigScript) {
    SteadyForm s;
    s.t.dir.write("BIOS.txt", bigScript ? bigBiosScript() : kBiosScript);
    s.t.dir.write("OS.txt", "upgrade system skarvel-os.img\r\n\r\n");
    s.t.dir.write("test.txt", "admin\r\n\r\n");
    tools::Option2_MouseUp(s.f);
    const std::u16string filler = paneFiller();
    std::vector<double> reactions, work, oversleep;
    for (int i = 0; i < runs; ++i) {
        s.f.holdbios = false;
        s.t.rtb1.setText(filler);
        s.serial.writes.clear();
        s.clock.waits.clear();
        s.serial.input.push_back(u"\r\nBIOS Menu [Boot]: ");
        s.f.MSComm1.CommEvent = 2;
        const double t0 = s.clock.now();
        receive::MSComm1_OnComm(s.f);
        if (s.serial.writes.empty()) {
            std::printf("reaction on the doubles: no script was sent\n");
            return;
        }
        reactions.push_back(s.serial.writes.front().time - t0);
        // Before the wait (the script files) and after it up to the first write; the rest is the sleep's
        // lateness, which the machine's load decides.
        const auto w = s.clock.waits.front(); // the receive event's wait, the first of the event
        work.push_back((w.from - t0) + (s.serial.writes.front().time - w.woke));
        oversleep.push_back(w.woke - w.until);
    }
    const double wait = s.f.hold * 2 * 0.02;
    std::printf(
        "reaction to \"Boot]: \" with 1 MB in the pane and %s, logic on doubles: median %.2f ms, max %.2f "
        "ms over %d runs = wait %.0f ms + %.2f ms (max %.2f ms); target wait + <= 5 ms\n",
        scriptName(bigScript), median(reactions) * 1e3,
        *std::max_element(reactions.begin(), reactions.end()) * 1e3, runs, wait * 1e3,
        (median(reactions) - wait) * 1e3,
        (*std::max_element(reactions.begin(), reactions.end()) - wait) * 1e3);
    std::printf(
        "  of which the work itself (files read before the wait, batch shown, prompts searched): median "
        "%.3f ms, max %.3f ms; sleep lateness median %.3f ms, max %.3f ms\n",
        median(work) * 1e3, *std::max_element(work.begin(), work.end()) * 1e3, median(oversleep) * 1e3,
        *std::max_element(oversleep.begin(), oversleep.end()) * 1e3);
}

void reactionThroughTheWindow(int runs, bool bigScript) {
    fakes::TempFolder dir;
    fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", dir.path());
    if (bigScript)
        dir.write("BIOS.txt", bigBiosScript());
    benchfar::FarEnd far;
    std::filesystem::create_symlink(far.name(), dir.path() / "COM1");
    benchfar::CountingDialogs dialogs;
    NotingClock noting;
    qtui::Program program({dir.path(), false, &dialogs, &noting});
    qtui::Form1Window &w = program.window();
    w.show();
    QApplication::processEvents();
    w.runHandler([&] { tools::Option2_MouseUp(w.form()); });
    const std::u16string filler = paneFiller();
    qtui::SteadyClock clock;
    std::vector<double> reactions, before, after;
    for (int i = 0; i < runs; ++i) {
        w.runHandler([&] {
            w.form().holdbios = false;
            w.form().RichTextBox1.setText(filler);
        });
        QApplication::processEvents();
        noting.waits.clear();
        const double t0 = clock.now();
        far.send("\r\nBIOS Menu [Boot]: ");
        double first = 0;
        while (first == 0 && clock.now() < t0 + 5) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            first = far.firstAfter(t0);
        }
        if (first == 0) {
            std::printf(
                "reaction through the window: no script was sent (port open: %d, message boxes: %d)\n",
                w.form().MSComm1.PortOpen(), dialogs.shown);
            return;
        }
        reactions.push_back(first - t0);
        if (!noting.waits.empty()) {
            before.push_back(noting.waits.front().from - t0);
            after.push_back(first - noting.waits.front().woke);
        }
        // Let the rest of the script go out before the next run.
        const double settle = clock.now() + 0.3;
        while (clock.now() < settle)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::printf(
        "reaction to \"Boot]: \" with 1 MB in the pane and %s, whole window over a pty: median %.2f ms, max "
        "%.2f ms over %d runs = wait 40 ms + %.2f ms (max %.2f ms); target wait + <= 5 ms\n",
        scriptName(bigScript), median(reactions) * 1e3,
        *std::max_element(reactions.begin(), reactions.end()) * 1e3, runs, (median(reactions) - 0.04) * 1e3,
        (*std::max_element(reactions.begin(), reactions.end()) - 0.04) * 1e3);
    if (!before.empty())
        std::printf(
            "  of which before the wait (event delivery, script files) median %.2f ms, after it (batch shown "
            "in the pane and on the surface, prompts searched, events let run once) median %.2f ms\n",
            median(before) * 1e3, median(after) * 1e3);
}

// The refusal of a data file far over its size limit (a sparse 64 GiB file): MAC mode asked for with such a
// MAC list, and "bs" with such a BIOS script, from the operator's action to the refusal shown.
void oversizeRefusal(int runs) {
    SteadyForm s;
    for (const char *name : {"MACautro.txt", "BIOS.txt"}) {
        s.t.dir.write(name, "");
        std::filesystem::resize_file(s.t.dir.path() / name, std::uintmax_t{64} << 30);
    }
    const auto timed = [&](auto action) {
        std::vector<double> v;
        for (int i = 0; i < runs; ++i) {
            s.t.dialogs.answers.push_back(ports::Answer::Ok);
            const double t0 = s.clock.now();
            action();
            v.push_back(s.clock.now() - t0);
        }
        return v;
    };
    const auto script = timed([&] { tools::Option1_Click(s.f, 0); }); // "bs", in manual control
    const bool armed = s.f.bs;
    tools::Option2_MouseUp(s.f);
    const auto list = timed([&] { receive::macModeKey(s.f); }); // Esc, in machine control
    std::printf(
        "refusal of a 64 GiB data file over %d runs: MAC list median %.3f ms (max %.3f ms), BIOS script "
        "median %.3f ms (max %.3f ms); target < 100 ms; refusals shown %zu of %d, MAC mode on: %d, "
        "script armed: %d\n",
        runs, median(list) * 1e3, *std::max_element(list.begin(), list.end()) * 1e3, median(script) * 1e3,
        *std::max_element(script.begin(), script.end()) * 1e3, s.t.dialogs.shown.size(), 2 * runs,
        static_cast<int>(s.f.ctrlc), static_cast<int>(armed));
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (const bool big : {false, true}) {
        reactionOnDoubles(20, big);
        reactionThroughTheWindow(10, big);
    }
    timedInputCpu();
    oversizeRefusal(20);
    return 0;
}
