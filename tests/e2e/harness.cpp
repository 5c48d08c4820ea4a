/*
 * Implements the harness. Scripted dialogs answer from queues, and Pty keeps a raw pseudo-terminal
 * whose reader thread records the program's output with steady-clock times under a mutex shared
 * with the test thread. spawnProgram and waitForExit run the executable as a child process with a
 * controlled environment. waitUntil pumps the Qt event loop until a condition holds or a deadline
 * passes. App builds the program on its temporary folder with the scripted dialogs.
 */
#include "e2e/harness.h"

#include <QApplication>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace e2e {

// Every box is recorded before it is answered, so scripted boxes also show in shown. With no
// script left, Ok, YesNo and other button sets get Ok, No and Cancel, and the box counts as
// unexpected.
ports::Answer ScriptedDialogs::msgBox(const std::u16string &text, ports::Buttons b,
                                      const std::u16string &title, ports::Default) {
    shown.push_back({text, b, title});
    if (!answers.empty()) {
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    ++unexpected;
    return b == ports::Buttons::Ok      ? ports::Answer::Ok
           : b == ports::Buttons::YesNo ? ports::Answer::No
                                        : ports::Answer::Cancel;
}

// With no scripted file left, the call returns an empty path and counts as unexpected.
std::u16string ScriptedDialogs::openFile(const std::u16string &) {
    if (files.empty()) {
        ++unexpected;
        return {};
    }
    auto f = files.front();
    files.pop_front();
    return f;
}

// Only differences between these values mean anything; they serve as deadlines and byte arrival
// times.
double steadyNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

Pty::Pty() {
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw mode passes the program's bytes through unchanged, with no line-end translation or echo.
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    m_slave = name;
    // Keep a slave descriptor of our own so the master never reads a hang-up between the program's opens.
    m_slaveKeep = slave;
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_reader = std::thread([this] { readLoop(); });
}

int Pty::unread() const {
    int n = 0;
    // FIONREAD on the kept slave descriptor counts bytes the test sent that the program has not
    // read; the result is -1 when the ioctl fails, for example after closeMaster.
    return ::ioctl(m_slaveKeep, FIONREAD, &n) == 0 ? n : -1;
}

Pty::~Pty() {
    closeMaster();
}

void Pty::readLoop() {
    char buf[4096];
    while (!m_stop) {
        // While held, the master is not read, so the terminal's buffer fills and the program's
        // writes stall.
        if (m_held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd p{m_master, POLLIN, 0};
        // The 20 ms poll timeout keeps m_stop checked often, even when no data arrives.
        if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0)
            continue;
        // One time is taken per read, so all bytes of a chunk share it.
        const double t = steadyNow();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buf, static_cast<std::size_t>(n));
        m_chunks.push_back({t, std::string(buf, static_cast<std::size_t>(n))});
    }
}

std::string Pty::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::vector<Pty::Chunk> Pty::chunks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunks;
}

std::vector<double> Pty::byteTimes() const {
    std::vector<double> times;
    // For example, chunks of 3 bytes at t1 and 2 bytes at t2 give {t1, t1, t1, t2, t2}.
    for (const auto &c : chunks())
        times.insert(times.end(), c.bytes.size(), c.time);
    return times;
}

void Pty::linkAs(const std::filesystem::path &link) const {
    std::error_code ec;
    // Any earlier link is removed and the error ignored, so a new Pty can take over COM1;
    // create_symlink throws if it fails.
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(m_slave, link);
}

void Pty::send(const std::string &bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("pty write failed");
    }
}

void Pty::closeMaster() {
    // The reader is stopped and joined before the descriptors close, so it never polls a closed
    // one. A second call finds nothing left to do, which lets the destructor call it after a test
    // already has.
    m_stop = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    if (m_slaveKeep >= 0)
        ::close(m_slaveKeep);
    m_slaveKeep = -1;
}

pid_t spawnProgram(const std::filesystem::path &folder, const std::vector<std::string> &variables) {
    // The caller's variables come after the fixed two. Inherited SKARVEL_ and QT_QPA_PLATFORM
    // entries are dropped, so the outer environment cannot override them.
    std::vector<std::string> env{"SKARVEL_HOME=" + folder.string(), "QT_QPA_PLATFORM=offscreen"};
    env.insert(env.end(), variables.begin(), variables.end());
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "SKARVEL_", 8) != 0 && std::strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0)
            env.emplace_back(*e);
    // envp points into env's strings, which must outlive posix_spawn.
    std::vector<char *> envp;
    for (auto &v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string exe = SKARVEL_EXE;
    char *argv[] = {exe.data(), nullptr};
    pid_t pid = -1;
    return posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

std::optional<int> waitForExit(pid_t pid, double seconds) {
    int status = 0;
    const double deadline = steadyNow() + seconds;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (steadyNow() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return std::nullopt;
        }
        ::usleep(20000);
    }
    return status;
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs) {
    const double deadline = steadyNow() + timeoutMs / 1000.0;
    while (!pred()) {
        // The condition is checked once more after the deadline, so a condition met during the
        // last pump still counts.
        if (steadyNow() > deadline)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void seedSamples(const std::filesystem::path &folder) {
    fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", folder);
}

void App::start() {
    // The samples are laid in before open, so the window finds them as it starts.
    seedSamples(dir.path());
    open();
}

void App::open() {
    qtui::WindowOptions o;
    o.folder = dir.path();
    o.allowSystemDevices = false;
    o.dialogs = &dialogs;
    program = std::make_unique<qtui::Program>(o);
    window = &program->window();
    window->show();
    // The window is made active, so that focus and key events reach it on the offscreen platform.
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
}

void App::type(const QString &text) {
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    for (const QChar c : text) {
        // A CR becomes a Return key, and every other character is typed one at a time into the
        // same target.
        if (c == QLatin1Char('\r'))
            QTest::keyClick(target, Qt::Key_Return);
        else
            QTest::keyClicks(target, QString(c));
    }
}

void App::key(Qt::Key k, Qt::KeyboardModifiers mods) {
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, k, mods);
}

} // namespace e2e
