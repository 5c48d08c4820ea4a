// Unit records: one record for every switch handled in machine control (bench, port, procedure, start and
// end, the MAC row and address, the result, where its part of the session log is). They are appended to the
// file of the day in the program's folder, "units-2026-12-13.txt": a header line, then one line per record,
// its fields separated by TAB, CR LF at the end. With a pool configured they go to its server too. The switch
// being handled is kept in "unit-open.txt", so that the start after a stop records it as restarted.
#pragma once

#include "app/Form1.h"

#include <cstdint>
#include <string_view>

namespace receive {

// The local time as the records write it, from the clock's date-and-time text: "2026/1/5 9:03:01" gives
// "2026-01-05 09:03:01".
app::Text unitTime(std::u16string_view dateTime);
// The header and a record as lines of the file of the day.
app::Text unitHeader();
app::Text unitLine(const ports::UnitRecord &r);

// A switch is being handled by the procedure (nothing when one is already).
void unitBegin(app::Form1 &f, ports::UnitProcedure procedure);
// MAC writing: the row being written to the switch and its address.
void unitRow(app::Form1 &f, std::int64_t row, std::u16string_view mac);
// The serial number the switch printed about itself.
void unitSwitchSerial(app::Form1 &f, std::u16string_view serial);
// The procedure's watchdog reported for the switch.
void unitWatchdog(app::Form1 &f);
// The switch is done with: its record is written (nothing when none is open). A switch left after its
// watchdog reported is recorded with "watchdog" whatever ended it, unless it completed.
void unitEnd(app::Form1 &f, ports::UnitResult result);
// The switch being handled turned out to need no record (a switch that already holds its address booted
// again): it is forgotten.
void unitDrop(app::Form1 &f);
// At start-up: a switch the program was handling when it stopped is recorded as restarted.
void unitsAtStart(app::Form1 &f);

// The serial number a switch prints about itself in `text` ("Serial number: SN123", any case), the last one;
// empty when none.
app::Text switchSerialIn(std::u16string_view text);

} // namespace receive
