// How fast the line's send path stops, through the whole window over a pseudo-terminal (offscreen):
// - F12 during the upgrade's BIOS.txt (40 lines, hold 16: 320 ms after each line), pressed at a random moment
//   of a pause: the time from F12 to the last byte that reached the far end after it (0 when none did; the
//   next line was due up to 320 ms later), and from F12 to the status line showing the abort;
// - the far end closing in the middle of BIOS.txt (hold 5: 100 ms after each line): the time from the close
// to
//   the window's caption showing the port closed (the failure is found by the next write, or by the read
//   side's hang-up, whichever comes first);
// - SIGTERM's way in (the window's quit from outside) while the far end has stopped reading in the middle of
// a
//   script: the time until the window has closed.
// Usage: bench_line_stop [runs, default 20]
#include "qt/Form1Window.h"
#include "qt/Program.h"
#include "qt/QtServices.h"

#include "fakes/fakes.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The switch's end of the line: a thread notes when each piece arrives; reading can be held, and the end
// can go away.
class Far {
public:
    Far() {
        char name[256] = {};
        ::openpty(&m_master, &m_slave, name, nullptr, nullptr);
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
        m_name = name;
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_reader = std::thread([this] { read(); });
    }
    ~Far() { hangUp(); }
    const std::string &name() const { return m_name; }
    void send(const std::string &s) {
        if (::write(m_master, s.data(), s.size()) < 0)
            std::perror("write");
    }
    void hold(bool h) { m_held = h; }
    void hangUp() {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        for (int *fd : {&m_master, &m_slave})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }
    std::vector<std::pair<double, std::string>> pieces() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces;
    }

private:
    void read() {
        char buf[4096];
        while (!m_stop) {
            if (m_held) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pieces.emplace_back(now(), std::string(buf, static_cast<std::size_t>(n)));
            }
        }
    }
    int m_master = -1, m_slave = -1;
    std::string m_name;
    std::atomic<bool> m_stop{false}, m_held{false};
    std::mutex m_mutex;
    std::vector<std::pair<double, std::string>> m_pieces;
    std::thread m_reader;
};

struct Dialogs : ports::Dialogs {
    ports::Answer msgBox(const std::u16string &, ports::Buttons b, const std::u16string &,
                         ports::Default) override {
        return b == ports::Buttons::YesNo ? ports::Answer::No : ports::Answer::Ok;
    }
    std::u16string openFile(const std::u16string &) override { return {}; }
};

// The window on a fresh folder with BIOS.txt of `lines` lines of `width` characters, in machine control.
struct Program {
    fakes::TempFolder dir;
    Far far;
    Dialogs dialogs;
    std::unique_ptr<qtui::Program> program;
    qtui::Form1Window *window = nullptr;
    Program(int lines, int width) {
        fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", dir.path());
        std::string text;
        for (int i = 1; i <= lines; ++i)
            text += "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(width), 'x') +
                    "\r\n";
        dir.write("BIOS.txt", text);
        std::filesystem::create_symlink(far.name(), dir.path() / "COM1");
        program = std::make_unique<qtui::Program>(qtui::WindowOptions{dir.path(), false, &dialogs, nullptr});
        window = &program->window();
        window->show();
        QApplication::processEvents();
        window->surface()->setFocus();
        QTest::mouseClick(window->option2(), Qt::LeftButton);
    }
    app::Form1 &f() { return window->form(); }
    // The switch at its BIOS prompt: the upgrade sends BIOS.txt.
    void bootToThePrompt() {
        far.send("BIOS BOOTING[Ctrl+B Enter BIOS]...");
        runUntil([&] { return !far.pieces().empty(); }, 5);
        far.send("\r\n[Skarvel-BIOS: Boot]: ");
    }
    std::size_t received() {
        std::size_t n = 0;
        for (const auto &p : far.pieces())
            n += p.second.size();
        return n;
    }
    static void runUntil(const std::function<bool()> &done, double seconds) {
        const double deadline = now() + seconds;
        while (!done() && now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
};

// Runs `act` from the event loop once `cond` holds (a send is a handler: the test's own code waits outside
// it).
void once(QObject *owner, std::function<bool()> cond, std::function<void()> act) {
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, cond = std::move(cond), act = std::move(act)] {
        if (!cond())
            return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(1);
}

void report(const char *what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%s: no run\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%s: median %.1f ms, max %.1f ms, min %.1f ms (%zu runs)\n", what, v[v.size() / 2] * 1e3,
                v.back() * 1e3, v.front() * 1e3, v.size());
}

void f12(int runs, std::mt19937 &rng) {
    std::vector<double> lastByte, shown;
    for (int r = 0; r < runs; ++r) {
        Program p(40, 20);
        p.window->runHandler([&] { p.f().hold = 16; });
        p.bootToThePrompt();
        // F12 at a random moment of the pause after the third line.
        const double delay = std::uniform_real_distribution<double>(0.0, 0.31)(rng);
        double pressed = 0, abortShown = 0;
        std::size_t atThird = 0;
        double thirdAt = 0;
        once(
            p.window,
            [&] {
                const auto pieces = p.far.pieces();
                int lines = 0;
                for (const auto &piece : pieces)
                    for (std::size_t at = piece.second.find("line "); at != std::string::npos;
                         at = piece.second.find("line ", at + 1))
                        ++lines;
                if (lines >= 3 && thirdAt == 0) {
                    thirdAt = now();
                    atThird = p.received();
                }
                return thirdAt > 0 && now() >= thirdAt + delay;
            },
            [&] {
                pressed = now();
                QTest::keyClick(p.window->surface(), Qt::Key_F12);
            });
        Program::runUntil(
            [&] {
                if (pressed > 0 && abortShown == 0 &&
                    p.window->statusProcedures()->text().startsWith(QStringLiteral("已中止")))
                    abortShown = now();
                return abortShown > 0;
            },
            10);
        Program::runUntil([] { return false; }, 0.5); // anything still to come
        double last = 0;
        for (const auto &piece : p.far.pieces())
            last = std::max(last, piece.first);
        if (pressed == 0 || abortShown == 0) {
            std::printf("run %d: F12 not handled\n", r);
            continue;
        }
        lastByte.push_back(std::max(0.0, last - pressed));
        shown.push_back(abortShown - pressed);
        (void)atThird;
    }
    report("F12 to the last byte on the line after it", lastByte);
    report("F12 to the abort shown on the status line", shown);
}

void lineDies(int runs, std::mt19937 &rng) {
    std::vector<double> shown;
    for (int r = 0; r < runs; ++r) {
        Program p(40, 20);
        p.window->runHandler([&] { p.f().hold = 5; });
        p.bootToThePrompt();
        const std::size_t after = 100 + std::uniform_int_distribution<std::size_t>(0, 200)(rng);
        double closed = 0, seen = 0;
        once(
            p.window, [&] { return p.received() >= after; },
            [&] {
                closed = now();
                p.far.hangUp();
            });
        Program::runUntil(
            [&] {
                if (closed > 0 && seen == 0 && p.window->windowTitle().contains(QStringLiteral("已断开")))
                    seen = now();
                return seen > 0;
            },
            10);
        if (seen == 0) {
            std::printf("run %d: the closed port was not shown\n", r);
            continue;
        }
        shown.push_back(seen - closed);
    }
    report("far end closed during a send to the closed port shown in the caption", shown);
}

void quitWhileBlocked(int runs) {
    std::vector<double> closed;
    for (int r = 0; r < runs; ++r) {
        Program p(60, 1000);
        p.window->runHandler([&] { p.f().hold = 1; });
        p.bootToThePrompt();
        once(
            p.window, [&] { return p.received() > 1000; }, [&] { p.far.hold(true); });
        double asked = 0, gone = 0;
        once(
            p.window,
            [&] { return p.window->statusProcedures()->text().contains(QStringLiteral("发送受阻")); },
            [&] {
                asked = now();
                p.window->quitFromOutside();
            });
        Program::runUntil(
            [&] {
                if (asked > 0 && gone == 0 && !p.window->isVisible())
                    gone = now();
                return gone > 0;
            },
            20);
        if (gone == 0) {
            std::printf("run %d: the window did not close (asked %d, status %s, %zu received)\n", r,
                        asked > 0, p.window->statusProcedures()->text().toStdString().c_str(), p.received());
            continue;
        }
        closed.push_back(gone - asked);
    }
    report("quit from outside (SIGTERM) with the line blocked to the window closed", closed);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication a(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::mt19937 rng(12);
    f12(runs, rng);
    lineDies(runs, rng);
    quitWhileBlocked(std::max(1, runs / 4));
    return 0;
}
