// Finds out why a port that exists could not be opened, and which USB adapter is behind a port, from what the
// system shows (the device itself, /proc and /sys). Nothing is changed on the device to find out.
#pragma once

#include "ports/OpenFailure.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using ports::OpenFailure;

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

} // namespace platform
