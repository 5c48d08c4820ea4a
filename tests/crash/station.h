#pragma once
// The program as a MAC-writing station on its folder (machine control, MAC mode), run by the crash driver
// until it is killed. Its standard output and error go to driver-RUN.log in the folder.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

class Station {
public:
    Station(const std::filesystem::path &home, int run) {
        const std::string log = (home / ("driver-" + std::to_string(run) + ".log")).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const std::string exe = MAC_CRASH_DRIVER;
        const std::string dir = home.string();
        char *argv[] = {const_cast<char *>(exe.c_str()), const_cast<char *>(dir.c_str()), nullptr};
        if (posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Station() { kill(); }
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    bool started() const { return m_pid > 0; }
    // Still running: not ended by itself and not killed.
    bool running() {
        if (m_pid <= 0)
            return false;
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    void kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};
