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
    std::string sentSerial; // the switch it was sent to; empty: one that printed no serial number
    std::string sentAt;
};
struct DoubtRow {
    long long index;
    std::string serial, mac, bench;
    std::string sentSerial, sentAt; // the switch it was sent to (empty: unknown) and when
    std::string foundSerial;        // the switch at the prompt when it went in doubt (empty: unknown)
    std::string since;
};
struct BenchSeen {
    std::string name;
    bool connected;
};
struct PoolState {
    long long free = 0, claimed = 0, written = 0, spoiled = 0, doubt = 0;
    std::vector<HeldRow> held;      // the claimed rows, by bench
    std::vector<DoubtRow> doubts;   // the rows in doubt
    std::vector<BenchSeen> benches; // every bench that has used the pool
};
PoolState poolState(PgConn &db);

struct RowChange {
    bool done = false;
    std::string stateBefore;     // empty: no such row
    std::string bench;           // the bench that held it (or sent it, for a row in doubt)
    bool benchConnected = false; // that bench is connected now: its program may be sending the row's command
    bool needsForce = false;     // refused: its address may be on a switch (sent, not confirmed; or in doubt)
    std::string mac;
    std::string sentSerial, sentAt; // where and when it was sent (a claimed row or a row in doubt)
};
struct ChangeOptions {
    bool force = false;           // a row whose address may be on a switch all the same
    bool evenIfConnected = false; // a row held by a connected bench (tests only: the tool never does)
};
// A claimed or in-doubt row back to free. Only for a row whose address is certainly on no switch: a row that
// was sent (every claimed row, and every row in doubt) only with `force`; never while the bench that holds it
// is connected.
RowChange releaseRow(PgConn &db, long long index, ChangeOptions options = {});
// A free, claimed or in-doubt row out of use for good (a claimed one never while its bench is connected).
RowChange spoilRow(PgConn &db, long long index, ChangeOptions options = {});
// What the pool's tool must know of a role before it sets the role up.
struct RoleFacts {
    bool exists = false;
    bool superuser = false;   // no right can be taken from it
    bool administers = false; // it owns the pool, or is a member of the role that does
};
RoleFacts roleFacts(PgConn &db, const std::string &role);

// The written rows as the log of written addresses has them: serial number, TAB, address, CR LF, in the order
// they were written.
std::string exportWritten(PgConn &db);

} // namespace pool
