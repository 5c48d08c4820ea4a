// End-to-end harness: the real window on a temporary program folder, with port 1 linked to a pseudo-terminal
// whose far end is the test itself or the simulated switch. Waits poll the event loop with a deadline; no
// fixed sleeps.
#pragma once

#include "fakes/fakes.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace e2e {

// Message boxes answered from a script; a box with no scripted answer is recorded and gets the
// default (OK, Cancel or No), so a test can assert that none was unexpected.
class ScriptedDialogs : public ports::Dialogs {
public:
    struct Shown {
        std::u16string text;
        ports::Buttons buttons;
        std::u16string title;
    };
    std::deque<ports::Answer> answers;
    std::deque<std::u16string> files;
    std::vector<Shown> shown;
    int unexpected = 0;

    ports::Answer msgBox(const std::u16string &text, ports::Buttons b, const std::u16string &title,
                         ports::Default d) override;
    std::u16string openFile(const std::u16string &filter) override;
};

// A pseudo-terminal whose far end (master) the test holds. A reader thread takes what the program writes as
// it arrives, with the arrival time, so pauses on the wire can be measured while the program blocks.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    const std::string &slavePath() const { return m_slave; }
    void linkAs(const std::filesystem::path &link) const;
    void send(const std::string &bytes) const;
    std::string received() const;
    struct Chunk {
        double time; // seconds, steady clock
        std::string bytes;
    };
    std::vector<Chunk> chunks() const;
    // Times at which each byte arrived, in order.
    std::vector<double> byteTimes() const;
    void closeMaster();
    // Bytes sent that the program has not read yet.
    int unread() const;
    // While held, the far end reads nothing: the line fills and stops taking what the program writes.
    void holdReading(bool held) { m_held = held; }

private:
    void readLoop();

    int m_master = -1;
    int m_slaveKeep = -1;
    std::string m_slave;
    mutable std::mutex m_mutex;
    std::string m_received;
    std::vector<Chunk> m_chunks;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_held{false};
    std::thread m_reader;
};

double steadyNow();

// Runs the event loop until pred() holds or the deadline passes; returns pred().
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);

// The program folder with the sample files of a fresh folder.
void seedSamples(const std::filesystem::path &folder);

// The real program started on `folder` in the offscreen platform, with these variables (NAME=value) set and
// none of the caller's own SKARVEL_ variables; its process id, or -1.
pid_t spawnProgram(const std::filesystem::path &folder, const std::vector<std::string> &variables = {});
// The process's wait status, or nullopt when it had not ended within `seconds` (it is then killed).
std::optional<int> waitForExit(pid_t pid, double seconds);

struct App {
    fakes::TempFolder dir;
    ScriptedDialogs dialogs;
    std::unique_ptr<qtui::Program> program;
    qtui::Form1Window *window = nullptr; // the program's window while it runs

    // Lays the sample files into the folder where absent, then opens the window; the caller links COMn first.
    void start();
    // Opens the window on the folder as it stands (a restart of the program).
    void open();
    app::Form1 &f() { return window->form(); }
    // Ends the program as its exit does.
    void close() {
        program.reset();
        window = nullptr;
    }
    // Types keys into the widget that has the focus (or the window).
    void type(const QString &text);
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier);
};

} // namespace e2e
