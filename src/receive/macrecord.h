// The record of MAC writing's progress, kept in the program's folder: the counter /macna.txt (how many rows
// were written = the row written next) and the log /macnamac.txt (one line per switch that confirmed its row:
// the serial number, a TAB, the address). The log is the record: a row whose address it lists is never given
// to a switch without the operator's explicit Yes, whatever the counter says.
//
// Every rule about progress lives here, behind four calls the MAC step makes: open (MAC mode starts), claim
// (a switch at its BIOS prompt is to get a row), confirm (the switch confirmed it), take back (the switch
// restarted before confirming). The step itself only talks to the switch.
#pragma once

#include "app/Form1.h"

#include <optional>

namespace receive {

// MAC mode starts on the loaded list. The log is read; when the counter stands on a row the log lists, the
// operator chooses: Yes writes that row again, No goes on after the last row the log lists (the recovery
// after a crash or a lost counter) and says so in Label1. False when MAC mode cannot start: every row is
// logged (told with the used-up message).
bool openMacRecord(app::Form1 &f);

// Whether a switch may get row r now: the row is in the list and the log does not list it, unless the
// operator chose to write it again.
bool claimMacRow(const app::Form1 &f, int r);

enum class MacConfirmed {
    Counted,    // logged and counted
    NotLogged,  // the log could not be written: nothing counted
    NotCounted, // logged, but the counter could not be saved: the next start recovers it from the log
};
// The switch confirmed row r: the log line is appended and flushed first, then the counter is replaced, so
// that whatever instant the program stops, the log lists every row a switch confirmed.
MacConfirmed confirmMacRow(app::Form1 &f, int r);

// A switch with the line's pool confirmed its row: logged and counted as above; the counter counts the
// addresses this bench has written.
MacConfirmed confirmPoolRow(app::Form1 &f, const ports::PoolRow &row);
// With the line's pool: the log as MAC mode starts, and whether it lists an address.
void readMacLog(app::Form1 &f);
bool macAddressLogged(const app::Form1 &f, const app::Text &mac);

// The switch restarted before confirming row r: nothing is recorded, and r stays the row written next.
void takeBackMacRow(app::Form1 &f, int r);

// Row r of the list as messages name it: its number counted from 1 and its address.
app::Text macRowName(const app::Form1 &f, int r);

// The serial number logged with row r's address, when the log lists it.
std::optional<app::Text> loggedSerial(const app::Form1 &f, int r);

// Row r of the loaded list; a row outside the list has none, whatever an earlier list left in the table.
app::Text macRowAddress(const app::Form1 &f, int r);
app::Text macRowSerial(const app::Form1 &f, int r);
// The row written next: macna rounded to a whole number; -1 when that is no row at all.
int macCurrentRow(const app::Form1 &f);

} // namespace receive
