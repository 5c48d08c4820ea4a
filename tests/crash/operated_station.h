#pragma once
// The program as a MAC-writing station with an operator: the crash driver in its --operator mode, its stdin
// and stdout on pipes held by the test. The test reads the driver's lines (message boxes, questions, "ready",
// "done ...") and writes answers and commands. Its standard error goes to driver-RUN.log in the folder.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

class OperatedStation {
public:
    OperatedStation(const std::filesystem::path &home, int run) {
        int in[2] = {-1, -1}, out[2] = {-1, -1};
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string log = (home / ("driver-" + std::to_string(run) + ".log")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string exe = MAC_CRASH_DRIVER;
        const std::string dir = home.string();
        char operatorFlag[] = "--operator";
        char *argv[] = {const_cast<char *>(exe.c_str()), const_cast<char *>(dir.c_str()), operatorFlag,
                        nullptr};
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
    }
    ~OperatedStation() {
        kill();
        for (int fd : {m_in, m_out})
            if (fd >= 0)
                ::close(fd);
    }
    OperatedStation(const OperatedStation &) = delete;
    OperatedStation &operator=(const OperatedStation &) = delete;

    bool started() const { return m_pid > 0; }
    bool running() {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    // A line to the driver: an answer ("yes", "no") or a command ("f12", "esc", "mode"). False when it is
    // gone.
    bool send(const std::string &line) {
        const std::string text = line + "\n";
        return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // The lines the driver wrote, waiting up to `timeout` for the first.
    std::vector<std::string> lines(std::chrono::milliseconds timeout) {
        std::vector<std::string> got;
        if (m_out < 0)
            return got;
        pollfd p{m_out, POLLIN, 0};
        if (m_partial.find('\n') == std::string::npos)
            ::poll(&p, 1, static_cast<int>(timeout.count()));
        char buf[4096];
        for (ssize_t n; (n = ::read(m_out, buf, sizeof buf)) > 0;)
            m_partial.append(buf, static_cast<std::size_t>(n));
        for (auto end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n')) {
            got.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
        return got;
    }
    void kill() { end(SIGKILL, std::chrono::milliseconds(0)); }
    // SIGTERM: the program ends as when its window is closed; SIGKILL after the timeout.
    void terminate(std::chrono::milliseconds timeout) { end(SIGTERM, timeout); }

private:
    void end(int signo, std::chrono::milliseconds timeout) {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, signo);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (signo != SIGKILL && running() && std::chrono::steady_clock::now() < deadline)
            ::poll(nullptr, 0, 10);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_partial;
};
