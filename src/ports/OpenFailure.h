// Why a port that exists could not be opened, as the system tells it: no right to it, another program holds
// it, or it is no serial device at all (found by platform/PortDiagnosis.h).
#pragma once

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

} // namespace ports
