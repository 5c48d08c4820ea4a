// Why a port that exists could not be opened, as the system tells it: no right to it, another program holds
// it, or it is no serial device at all. Nothing is changed on the device to find out.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ports {

struct OpenFailure {
    enum class Kind {
        None,             // the device opens and takes line settings: nothing to say
        PermissionDenied, // the user may not read and write it
        Busy,             // another program holds it
        NotSerial,        // it takes no line settings (a regular file, /dev/null)
        Other             // the system's own reason in `reason`
    };
    Kind kind = Kind::None;
    std::u16string device; // the device the port number reaches
    int error = 0;         // the system's error number, when it gave one
    std::u16string reason; // the system's text for it
    // PermissionDenied: the device's group and its access bits; whether the group may read and write it.
    std::u16string group;
    unsigned mode = 0;
    bool groupMayUse = false;
    // Busy: the processes that hold it open, as far as the system shows them.
    struct Holder {
        int pid = 0;
        std::u16string name;
    };
    std::vector<Holder> holders;
};

// What the diagnosis asks of the system; a test can put its own open() in place.
struct DiagnosisSystem {
    // open(2): a descriptor, or -1 with errno set.
    std::function<int(const char *path, int flags)> open;
    std::filesystem::path proc = "/proc";
    int self = 0; // this process (0: the running one); its own descriptors are not another program's
};

// Opens the device as the serial line does (read-write, no controlling terminal, not blocking), asks for its
// line settings and closes it again; the processes holding it are looked for in proc/<pid>/fd.
OpenFailure diagnoseOpen(const std::filesystem::path &device, const DiagnosisSystem &system = {});

// The processes other than `self` that hold `device` open.
std::vector<OpenFailure::Holder> deviceHolders(const std::filesystem::path &device,
                                               const std::filesystem::path &proc, int self);

// The serial number of the USB adapter behind a tty device, as sysfs reports it under `sysRoot`
// (<sysRoot>/class/tty/<name>/device leads into the USB device, whose `serial` names the adapter); empty for
// a device that is no USB adapter (a pseudo-terminal, a built-in port) or an adapter that reports none.
std::u16string adapterSerialOf(const std::filesystem::path &device,
                               const std::filesystem::path &sysRoot = "/sys");

} // namespace ports
