// Why a port that exists does not open, as the system tells it: on real devices and files (a
// pseudo-terminal, a regular file, a link to /dev/null, a node nobody may use, a device another process
// holds), and on the system's refusals that a test process cannot bring about by itself (injected errno).
#include "fakes/fakes.h"
#include "platform/PortDiagnosis.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Kind = ports::OpenFailure::Kind;

// A pseudo-terminal whose far end the test holds.
struct Pty {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    std::string slave;
    Pty() {
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave = ::ptsname(master);
    }
    ~Pty() { ::close(master); }
};

struct Case {
    const char *name;
    // Makes the device in the folder; returns its path.
    std::function<std::filesystem::path(const std::filesystem::path &dir, Pty &pty)> make;
    int injected; // errno the open() is made to fail with (0: the real open())
    Kind want;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

void writeFile(const std::filesystem::path &p, const std::string &bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

std::filesystem::path regularFile(const std::filesystem::path &dir, mode_t mode) {
    const auto p = dir / "plain.txt";
    writeFile(p, "not a serial port\n");
    ::chmod(p.c_str(), mode);
    return p;
}

class Diagnosis : public ::testing::TestWithParam<Case> {};

TEST_P(Diagnosis, TellsWhyTheDeviceDoesNotOpen) {
    const Case &c = GetParam();
    fakes::TempFolder dir;
    Pty pty;
    const auto device = c.make(dir.path(), pty);
    platform::DiagnosisSystem sys;
    if (c.injected)
        sys.open = [&](const char *, int) {
            errno = c.injected;
            return -1;
        };
    const ports::OpenFailure why = platform::diagnoseOpen(device, sys);
    EXPECT_EQ(why.kind, c.want);
    EXPECT_EQ(why.device, device.u16string());
    if (c.want != Kind::None) {
        EXPECT_FALSE(why.reason.empty());
    }
    if (c.want == Kind::PermissionDenied) {
        // A group may read and write the file: joining it is the cure, and the message names it.
        const group *g = ::getgrgid(::getegid());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(fakes::u8(why.group), g->gr_name);
        EXPECT_TRUE(why.groupMayUse);
        EXPECT_EQ(why.mode, 0660u);
    }
    if (c.want == Kind::Busy) {
        EXPECT_TRUE(why.holders.empty()); // nobody else holds the file: the system names no one
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, Diagnosis,
    ::testing::Values(
        Case{"PseudoTerminalOpens", [](const auto &, Pty &p) { return std::filesystem::path(p.slave); }, 0,
             Kind::None},
        Case{"RegularFileIsNoSerialDevice", [](const auto &d, Pty &) { return regularFile(d, 0644); }, 0,
             Kind::NotSerial},
        Case{"LinkToDevNullIsNoSerialDevice",
             [](const auto &d, Pty &) {
                 std::filesystem::create_symlink("/dev/null", d / "COM1");
                 return d / "COM1";
             },
             0, Kind::NotSerial},
        Case{"RefusedWithEaccesIsPermissionDenied", [](const auto &d, Pty &) { return regularFile(d, 0660); },
             EACCES, Kind::PermissionDenied},
        Case{"RefusedWithEpermIsPermissionDenied", [](const auto &d, Pty &) { return regularFile(d, 0660); },
             EPERM, Kind::PermissionDenied},
        Case{"RefusedWithEbusyIsBusy", [](const auto &d, Pty &) { return regularFile(d, 0660); }, EBUSY,
             Kind::Busy},
        Case{"RefusedWithEioIsTheSystemsReason", [](const auto &d, Pty &) { return regularFile(d, 0660); },
             EIO, Kind::Other}),
    [](const auto &p) { return std::string(p.param.name); });

// A node with mode 000, diagnosed by an ordinary user: the real refusal. A test run as root (who may open
// anything) drops to the user `nobody` in a child process for it.
TEST(DiagnosisRights, NodeWithMode000IsPermissionDeniedForAnOrdinaryUser) {
    Pty pty;
    ASSERT_EQ(::chmod(pty.slave.c_str(), 0), 0);
    auto diagnose = [&] {
        const auto why = platform::diagnoseOpen(pty.slave);
        return static_cast<int>(why.kind) * 10 + (why.groupMayUse ? 1 : 0) + (why.mode == 0 ? 0 : 2);
    };
    int result = 0;
    if (::geteuid() != 0) {
        result = diagnose();
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
            ::_exit(diagnose());
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 99) << "could not become the user nobody";
        result = WEXITSTATUS(status);
    }
    // Permission denied, mode 000, and its group may not use it either (joining the group is no cure).
    EXPECT_EQ(result, static_cast<int>(Kind::PermissionDenied) * 10);
}

// Another process holds the pseudo-terminal open: the diagnosis names it by its process id and name.
TEST(DiagnosisHolders, DeviceHeldByAnotherProcessIsBusyNamingIt) {
    Pty pty;
    const int slave = ::open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, 0);
    char arg0[] = "sleep", arg1[] = "30";
    char *argv[] = {arg0, arg1, nullptr};
    pid_t holder = 0;
    ASSERT_EQ(::posix_spawnp(&holder, "sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(slave);

    // The holder's exec may still be under way: its name is "sleep" once it runs.
    ports::OpenFailure why;
    for (int i = 0; i < 200; ++i) {
        why = platform::diagnoseOpen(pty.slave);
        if (!why.holders.empty() && why.holders[0].name == u"sleep")
            break;
        ::usleep(10000);
    }
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);

    EXPECT_EQ(why.kind, Kind::Busy);
    ASSERT_EQ(why.holders.size(), 1u);
    EXPECT_EQ(why.holders[0].pid, holder);
    EXPECT_EQ(why.holders[0].name, u"sleep");
    // This process's own descriptors of it are not another program's.
    EXPECT_EQ(platform::diagnoseOpen(pty.slave).kind, Kind::None);
}

// The adapter's serial number from a sysfs tree: the USB device's own, never the hub's above it; none for a
// tty that is no USB adapter or an adapter that reports none.
TEST(AdapterSerial, ReadFromTheUsbDeviceAboveTheTtyInAFakeSysfsTree) {
    fakes::TempFolder dir;
    const auto sys = dir.path();
    namespace fs = std::filesystem;
    const auto hub = sys / "devices/pci0000:00/0000:00:14.0/usb1";
    const auto withSerial = hub / "1-1";
    const auto withoutSerial = hub / "1-2";
    fs::create_directories(withSerial / "1-1:1.0/ttyUSB0");
    fs::create_directories(withoutSerial / "1-2:1.0/ttyUSB1");
    fs::create_directories(sys / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(sys / "class/tty");
    writeFile(hub / "idVendor", "1d6b\n");
    writeFile(hub / "serial", "0000:00:14.0\n");
    writeFile(withSerial / "idVendor", "0403\n");
    writeFile(withSerial / "serial", "A50285BI\n");
    writeFile(withoutSerial / "idVendor", "067b\n");
    for (const auto &[tty, device] :
         {std::pair{"ttyUSB0", withSerial / "1-1:1.0"}, std::pair{"ttyUSB1", withoutSerial / "1-2:1.0"},
          std::pair{"ttyS0", sys / "devices/platform/serial8250"}}) {
        fs::create_directories(sys / "class/tty" / tty);
        fs::create_directory_symlink(device, sys / "class/tty" / tty / "device");
    }
    EXPECT_EQ(platform::adapterSerialOf("/dev/ttyUSB0", sys), u"A50285BI");
    EXPECT_EQ(platform::adapterSerialOf("/dev/ttyUSB1", sys), u"");
    EXPECT_EQ(platform::adapterSerialOf("/dev/ttyS0", sys), u"");
    EXPECT_EQ(platform::adapterSerialOf("/dev/pts/3", sys), u"");
}

} // namespace
