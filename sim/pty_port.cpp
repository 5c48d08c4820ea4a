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
    for (int *fd : {&watch_, &slave_, &master_}) {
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
    linkPath_ = dir + "/" + linkName;
    if (::lstat(linkPath_.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = "'" + linkPath_ + "' exists and is not a symbolic link; not replacing it";
            return 2;
        }
        if (::unlink(linkPath_.c_str()) != 0) { // a stale link of an earlier run
            error = systemError("cannot remove old link '" + linkPath_ + "'");
            return 2;
        }
    }

    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
        error = systemError("openpty failed");
        return 1;
    }
    char name[256];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error = systemError("ptsname failed");
        return 1;
    }
    slavePath_ = name;

    termios tio{};
    if (::tcgetattr(slave_, &tio) != 0) {
        error = systemError("tcgetattr on the slave failed");
        return 1;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(slave_, TCSANOW, &tio) != 0) {
        error = systemError("tcsetattr on the slave failed");
        return 1;
    }
    if (!setFlags(master_, true) || !setFlags(slave_, false)) {
        error = systemError("fcntl on the pseudo-terminal failed");
        return 1;
    }

    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0 || ::inotify_add_watch(watch_, slavePath_.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        error = systemError("cannot watch '" + slavePath_ + "' for opens");
        return 1;
    }

    if (::symlink(slavePath_.c_str(), linkPath_.c_str()) != 0) {
        error = systemError("cannot create link '" + linkPath_ + "'");
        return 2;
    }
    linked_ = true;
    return 0;
}

void PtyPort::removeLink() {
    if (!linked_)
        return;
    linked_ = false;
    char target[256];
    const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (n < 0)
        return;
    target[n] = '\0';
    if (slavePath_ == target)
        ::unlink(linkPath_.c_str());
}

} // namespace skarvel::sim
