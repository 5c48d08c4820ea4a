// What the administrator's tool does to a pool: import a list, show the state, release or spoil a row by
// hand, export the written rows.
#pragma once

#include "pool/PgConn.h"

#include <optional>
#include <string>
#include <vector>

namespace pool {

// The address in lower-case colon form ("00:1a:2b:3c:4d:5e") when the text is an address MAC mode sends: six
// pairs of hexadecimal digits joined all by "-" or all by ":".
std::optional<std::string> macKey(std::u16string_view mac);

struct ImportReport {
    long long rows = 0;    // rows the list holds
    long long added = 0;   // rows new in the pool
    long long already = 0; // rows the pool held already (the same serial number and address)
    long long firstIndex = -1, lastIndex = -1; // indexes of the added rows
    std::vector<std::u16string> problems;      // why nothing was imported
};
// Imports the rows a list file's content gives under the MAC list extraction's rules, in list order, in one
// transaction: all of them or, when any row is unusable or clashes with the pool, none. Throws PgError.
ImportReport importList(PgConn &db, std::u16string_view content);

struct HeldRow {
    long long index;
    std::string serial, mac, bench, since;
};
struct BenchSeen {
    std::string name;
    bool connected;
};
struct PoolState {
    long long free = 0, claimed = 0, written = 0, spoiled = 0;
    std::vector<HeldRow> held;      // the claimed rows, by bench
    std::vector<BenchSeen> benches; // every bench that has used the pool
};
PoolState poolState(PgConn &db);

struct RowChange {
    bool done = false;
    std::string stateBefore;     // empty: no such row
    std::string bench;           // the bench that held it
    bool benchConnected = false; // that bench is connected now: its program may be sending the row's command
    std::string mac;
};
// A claimed row back to free. Only for a row whose address is certainly on no switch; never while the bench
// that holds it is connected, unless `evenIfConnected`.
RowChange releaseRow(PgConn &db, long long index, bool evenIfConnected = false);
// A free or claimed row out of use for good (a claimed one as above).
RowChange spoilRow(PgConn &db, long long index, bool evenIfConnected = false);
// The written rows as the log of written addresses has them: serial number, TAB, address, CR LF, in the order
// they were written.
std::string exportWritten(PgConn &db);

} // namespace pool
