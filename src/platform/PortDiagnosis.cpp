/*
 * Opens a device the way the serial line does and sorts the failure into permission denied (with
 * the device's mode and group), busy (with the processes holding it), not a serial device, or
 * other. Holders are found by comparing each /proc/<pid>/fd link with the device's resolved path.
 * Even when the open and the settings query both work, other holders are still looked for, and
 * finding any turns the result into Busy. adapterSerialOf walks up the sysfs tree from the tty to
 * the first directory that has an idVendor file and reads that directory's serial.
 */
#include "platform/PortDiagnosis.h"

#include "legacy/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform {

namespace {

// strerror's text, converted from UTF-8 into the program's 16-bit text.
std::u16string systemText(int error) {
    return legacy::fromUtf8(std::strerror(error));
}

void describeRights(const std::filesystem::path &device, OpenFailure &out) {
    struct stat st {};
    // If the device cannot be stat'ed, mode and group stay unset.
    if (::stat(device.c_str(), &st) != 0)
        return;
    // Keeps the permission bits together with setuid, setgid and sticky; a crw-rw---- device gives
    // 0660.
    out.mode = st.st_mode & 07777;
    // Read and write for the group are both needed: 0660 gives true, 0640 gives false.
    out.groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    // A gid with no group entry is shown as its number.
    if (const group *g = ::getgrgid(st.st_gid))
        out.group = legacy::fromUtf8(g->gr_name);
    else
        out.group = legacy::fromUtf8(std::to_string(st.st_gid));
}

} // namespace

std::vector<OpenFailure::Holder> deviceHolders(const std::filesystem::path &device,
                                               const std::filesystem::path &proc, int self) {
    std::vector<OpenFailure::Holder> out;
    std::error_code ec;
    // Symlinks such as /dev/serial/by-id names are resolved, so the path can equal the resolved
    // targets that the fd links show.
    const auto target = std::filesystem::weakly_canonical(device, ec);
    // An unreadable proc folder sets ec and gives no entries, so the result is an empty list.
    for (const auto &entry : std::filesystem::directory_iterator(proc, ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes; entries such as "self" or "sys" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int pid = std::stoi(name);
        if (pid == self)
            continue;
        std::error_code fdEc;
        // Another user's descriptors are not readable without privileges: such a process is not named.
        for (const auto &fd : std::filesystem::directory_iterator(entry.path() / "fd", fdEc)) {
            std::error_code linkEc;
            // A link that cannot be read is skipped, as is any link pointing elsewhere.
            if (std::filesystem::read_symlink(fd.path(), linkEc) != target || linkEc)
                continue;
            std::string comm;
            // The >> operator stops at the first blank, so a process name with a space is reported
            // up to that blank.
            std::ifstream(entry.path() / "comm") >> comm;
            out.push_back({pid, legacy::fromUtf8(comm)});
            // A process holding the device through several descriptors is listed once.
            break;
        }
    }
    return out;
}

OpenFailure diagnoseOpen(const std::filesystem::path &device, const DiagnosisSystem &system) {
    OpenFailure out;
    out.device = device.u16string();
    const int self = system.self ? system.self : static_cast<int>(::getpid());
    // O_NONBLOCK keeps open from waiting for the line, and O_NOCTTY keeps the device from becoming
    // the controlling terminal.
    const int flags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    // A test's open must set errno itself, because errno is read right after it.
    const int fd = system.open ? system.open(device.c_str(), flags) : ::open(device.c_str(), flags);
    if (fd < 0) {
        out.error = errno;
        out.reason = systemText(out.error);
        // EBUSY is what an exclusively held tty gives. Errors such as ENOENT fall to Other.
        switch (out.error) {
        case EACCES:
        case EPERM:
            out.kind = OpenFailure::Kind::PermissionDenied;
            describeRights(device, out);
            break;
        case EBUSY:
            out.kind = OpenFailure::Kind::Busy;
            out.holders = deviceHolders(device, system.proc, self);
            break;
        default:
            out.kind = OpenFailure::Kind::Other;
        }
        return out;
    }
    termios tio{};
    // The line settings can only be read on a terminal, so a regular file or other non-tty device
    // fails here with ENOTTY.
    if (::tcgetattr(fd, &tio) != 0) {
        // errno is saved before close, which could change it.
        out.error = errno;
        out.reason = systemText(out.error);
        out.kind = out.error == ENOTTY || out.error == EINVAL ? OpenFailure::Kind::NotSerial
                                                              : OpenFailure::Kind::Other;
        ::close(fd);
        return out;
    }
    ::close(fd);
    // It opens here; another program holding it is what keeps the serial line out (its exclusive use, or the
    // lock the serial line takes).
    out.holders = deviceHolders(device, system.proc, self);
    // With no holders, kind keeps the value OpenFailure starts with.
    if (!out.holders.empty())
        out.kind = OpenFailure::Kind::Busy;
    return out;
}

std::u16string adapterSerialOf(const std::filesystem::path &device, const std::filesystem::path &sysRoot) {
    std::error_code ec;
    const auto name = device.filename();
    if (name.empty())
        return {};
    // canonical follows the sysfs link into the real device tree; a missing tty entry sets ec and
    // gives "".
    auto dir = std::filesystem::canonical(sysRoot / "class" / "tty" / name / "device", ec);
    if (ec)
        return {};
    // From the tty's interface up to the USB device (the one with a vendor id); never past it, where the
    // hub and the host controller have serial numbers of their own.
    for (int up = 0; up < 4 && !dir.empty() && dir != dir.parent_path(); ++up, dir = dir.parent_path()) {
        // An error while checking counts as absent, and the loop moves on to the parent.
        if (!std::filesystem::exists(dir / "idVendor", ec))
            continue;
        std::string serial;
        // A missing serial file leaves the string empty, so "" is returned for an adapter that
        // reports none.
        std::getline(std::ifstream(dir / "serial"), serial);
        while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r' || serial.back() == ' '))
            serial.pop_back();
        return legacy::fromUtf8(serial);
    }
    return {};
}

} // namespace platform
