#pragma once

#include <cstdint>
#include <string>

namespace ports {

enum class UnitProcedure { Upgrade, Mac };
enum class UnitResult {
    Done,      // the procedure completed for this switch
    Watchdog,  // its watchdog reported, and the switch was left without completing
    Aborted,   // the operator ended the procedure (or it ended by itself) before the switch completed
    Restarted, // the program stopped while handling the switch, and this is what the next start found
    Doubt,     // MAC writing: the switch left without confirming the row sent to it; the row is in doubt
};

// One switch handled in machine control.
struct UnitRecord {
    std::u16string id;    // this record's own name, unique for the bench (a record sent twice is kept once)
    std::u16string bench; // the bench's name (its pool name, else the machine's name)
    int port = 0;         // the serial port's number
    UnitProcedure procedure = UnitProcedure::Upgrade;
    std::u16string started, ended; // local time, "2026-12-13 09:03:01"
    std::int64_t row = -1;         // MAC writing: the row written (the pool's, or the list's)
    std::u16string mac;            // MAC writing: its address
    std::u16string switchSerial;   // the serial number the switch printed, when it printed one
    UnitResult result = UnitResult::Aborted;
    std::u16string sessionLog; // where the switch's part of the session log is
    bool operator==(const UnitRecord &) const = default;
};

std::u16string unitProcedureName(UnitProcedure p); // "upgrade", "mac"
std::u16string unitResultName(UnitResult r);       // "done", "watchdog", "aborted", "restarted", "doubt"

// Where unit records go. add() answers at once.
class UnitRecords {
public:
    virtual ~UnitRecords() = default;
    virtual void add(const UnitRecord &record) = 0;
};

} // namespace ports
