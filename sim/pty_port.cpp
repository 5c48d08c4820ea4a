/*
 * Creates the pseudo-terminal that plays the console port and publishes it as a symbolic link in
 * the program folder. open() checks the folder, clears a stale link, opens a raw 115200-baud pty
 * pair, and watches the slave node for opens and closes. It creates the link only after all of
 * that, so a terminal that finds the link finds a ready port. close() undoes open(), and
 * removeLink() removes the link only while it still points at this port's slave.
 */
#include "pty_port.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace skarvel::sim {

namespace {

std::string systemError(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

// Every descriptor gets close-on-exec. Only the master is made non-blocking, because the runner
// polls it; the slave is only held open and stays blocking.
bool setFlags(int fd, bool nonBlocking) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return false;
    if (!nonBlocking)
        return true;
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

void PtyPort::close() {
    removeLink();
    // Each descriptor is left at -1, so isOpen() turns false and a second call closes nothing
    // twice.
    for (int *fd : {&m_watch, &m_slave, &m_master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

int PtyPort::open(const std::string &dir, const std::string &linkName, std::string &error) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "program folder '" + dir + "' is not a directory";
        return 2;
    }
    m_linkPath = dir + "/" + linkName;
    // lstat rather than stat, so a dangling link whose pty is gone is still seen and removed; a
    // file or folder at that path is never replaced.
    if (::lstat(m_linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = "'" + m_linkPath + "' exists and is not a symbolic link; not replacing it";
            return 2;
        }
        if (::unlink(m_linkPath.c_str()) != 0) { // a stale link of an earlier run
            error = systemError("cannot remove old link '" + m_linkPath + "'");
            return 2;
        }
    }

    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        error = systemError("openpty failed");
        return 1;
    }
    char name[256];
    if (::ptsname_r(m_master, name, sizeof name) != 0) {
        error = systemError("ptsname failed");
        return 1;
    }
    m_slavePath = name;

    termios tio{};
    if (::tcgetattr(m_slave, &tio) != 0) {
        error = systemError("tcgetattr on the slave failed");
        return 1;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(m_slave, TCSANOW, &tio) != 0) {
        error = systemError("tcsetattr on the slave failed");
        return 1;
    }
    if (!setFlags(m_master, true) || !setFlags(m_slave, false)) {
        error = systemError("fcntl on the pseudo-terminal failed");
        return 1;
    }

    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch < 0 || ::inotify_add_watch(m_watch, m_slavePath.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = systemError("cannot watch '" + m_slavePath + "' for opens");
        return 1;
    }

    if (::symlink(m_slavePath.c_str(), m_linkPath.c_str()) != 0) {
        error = systemError("cannot create link '" + m_linkPath + "'");
        return 2;
    }
    m_linked = true;
    return 0;
}

void PtyPort::removeLink() {
    if (!m_linked)
        return;
    m_linked = false;
    // m_linked is cleared first, so the check runs once; a link that another process has pointed
    // elsewhere is left alone.
    char target[256];
    const ssize_t n = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = '\0';
    if (m_slavePath == target)
        ::unlink(m_linkPath.c_str());
}

} // namespace skarvel::sim
