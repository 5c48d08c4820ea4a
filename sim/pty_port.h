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

    int masterFd() const { return master_; }
    int watchFd() const { return watch_; }
    const std::string &slavePath() const { return slavePath_; }
    const std::string &linkPath() const { return linkPath_; }

    // Removes the link if it still points at this port's slave.
    void removeLink();
    // The port vanishes as an unplugged adapter does: the link goes, and with both ends closed the slave
    // device node is gone too; a terminal that held it open reads a hang-up. open() makes a new one.
    void close();
    bool isOpen() const { return master_ >= 0; }

private:
    int master_ = -1;
    int slave_ = -1;
    int watch_ = -1;
    std::string slavePath_;
    std::string linkPath_;
    bool linked_ = false;
};

} // namespace skarvel::sim
