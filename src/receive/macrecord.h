// The bench's own records of MAC writing, kept in the program's folder whichever pool gives the rows:
// - the log /macnamac.txt: one line per switch that confirmed its address — the list's serial number, TAB,
// the
//   address as the list gives it, TAB, the serial number the switch printed (empty when it printed none),
//   TAB, when; readers of the first two columns keep working;
// - the binding /macsent.txt: the row whose command went to a switch and is not confirmed yet, with that
//   switch's serial number and the time; it is on the disk before the command goes out, and empty otherwise;
// - the rows in doubt /macdoubt.txt: one line per row that was sent to a switch which left without confirming
//   it — the list's serial, TAB, the address, TAB, the serial of the switch it was sent to, TAB, when it was
//   sent, TAB, when it was found in doubt. Such an address goes to no switch.
// Addresses are compared as addresses: case, "-" or ":", surrounding spaces, extra columns and any line end
// make no difference.
#pragma once

#include "app/Form1.h"

#include <optional>
#include <vector>

namespace receive {

// The log, the binding and the rows in doubt as the folder holds them now. Returns the names of those that
// are in the folder but could not be read (a missing file is an empty record; an unreadable one is unknown).
std::vector<app::Text> readMacRecords(app::Form1 &f);

// The log's line of an address, or of a switch by the serial number it printed (compared without case).
const app::Form1::MacLogEntry *loggedAddress(const app::Form1 &f, std::u16string_view mac);
const app::Form1::MacLogEntry *loggedSwitch(const app::Form1 &f, std::u16string_view switchSerial);
// Whether an address is in doubt.
bool addressInDoubt(const app::Form1 &f, std::u16string_view mac);

// The switch `on` confirmed `row`: its line is appended to the log and flushed. False when it could not be.
bool logConfirmed(app::Form1 &f, const ports::PoolRow &row, const ports::SwitchMark &on);
// The row goes to the switch `to`: the binding is replaced on the disk. False when it could not be written
// (then nothing may be sent).
bool bindRow(app::Form1 &f, const ports::PoolRow &row, const ports::SwitchMark &to);
// No row is bound any more (confirmed, or in doubt).
void unbindRow(app::Form1 &f);
// The bound row's switch is gone unconfirmed: the row is appended to the rows in doubt, found at `foundAt`.
bool recordInDoubt(app::Form1 &f, const app::Form1::MacBinding &b, std::u16string_view foundAt);

// The counter /macna.txt replaced with macna. False when it could not be written.
bool saveMacCounter(app::Form1 &f);

// The local time as the records write it.
app::Text macNow(app::Form1 &f);

// Row r of the loaded list; a row outside the list has none, whatever an earlier list left in the table.
app::Text macRowAddress(const app::Form1 &f, int r);
app::Text macRowSerial(const app::Form1 &f, int r);
// The row written next in list order: macna rounded to a whole number; -1 when that is no row at all.
int macCurrentRow(const app::Form1 &f);
// Row r of the list as messages name it: its number counted from 1 and its address.
app::Text macRowName(const app::Form1 &f, int r);

} // namespace receive
