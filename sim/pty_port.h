// The pseudo-terminal that plays the switch's console port, and its link in
// the program folder. The simulator keeps the slave open itself, so output
// written before a terminal attaches is buffered and the master never reads
// EIO; the terminal's opens and closes of the slave are seen through inotify.
#pragma once

#include <string>

namespace skarvel::sim {

class PtyPort {
public:
    PtyPort() = default;
    PtyPort(const PtyPort &) = delete;
    PtyPort &operator=(const PtyPort &) = delete;
    ~PtyPort() { close(); }

    // Returns 0 on success, else the exit code to use (2: bad folder or link
    // path, 1: system failure) with `error` set.
    int open(const std::string &dir, const std::string &linkName, std::string &error);

    int masterFd() const { return m_master; }
    int watchFd() const { return m_watch; }
    const std::string &slavePath() const { return m_slavePath; }
    const std::string &linkPath() const { return m_linkPath; }

    // Removes the link if it still points at this port's slave.
    void removeLink();
    // The port vanishes as an unplugged adapter does: the link goes, and with both ends closed the slave
    // device node is gone too; a terminal that held it open reads a hang-up. open() makes a new one.
    void close();
    bool isOpen() const { return m_master >= 0; }

private:
    int m_master = -1;
    int m_slave = -1;
    int m_watch = -1;
    std::string m_slavePath;
    std::string m_linkPath;
    bool m_linked = false;
};

} // namespace skarvel::sim
