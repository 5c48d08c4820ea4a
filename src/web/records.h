// What the line's pages are made of: plain records as the pool's server gives them. Times of the benches
// (their local clocks) are text "2026-12-14 09:03:01"; times of the server are seconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

struct BenchRow {
    std::string name;
    bool connected = false;
    std::optional<double> connectedAt; // when it took its name last (server time)
    // Its status line, as it reported it last (none: it never did).
    std::optional<double> updatedAt;
    std::string procedure, stage, portState, statusText;
    long long row = -1;
    int watchdog = -1; // seconds left when it reported; 0: it reported for the switch at hand; -1: none
    std::string switchSerial, switchStarted; // the switch at hand (switchStarted empty: none)
    // Its last unit record (result empty: none).
    std::string lastResult, lastEnded, lastSerial, lastMac;
};

struct PoolCounts {
    long long free = 0, claimed = 0, written = 0, spoiled = 0, doubt = 0;
    long long writtenLastHour = 0; // MAC writing done in the last 60 minutes, by the records
};

struct HourCount {
    std::string bench;
    int hour = 0; // 0..23
    long long count = 0;
};

// A unit record (of the day's failures, or of a trace).
struct UnitRow {
    long long id = 0;
    std::string bench;
    int port = 0;
    std::string procedure, started, ended, result;
    long long row = -1;
    std::string mac, serial, sessionLog;
    std::string sessionText; // the switch's part of the session log (trace only)
    bool sessionCut = false;
};

// A row of the pool in doubt, or one a trace touches.
struct PoolRowFact {
    long long index = 0;
    std::string serial, mac, state, bench;
    std::string switchSerial, writtenAt; // written: on which switch, when
    std::string sentSerial, sentAt;      // claimed or in doubt: the switch it was sent to, when
    std::string foundSerial, doubtAt;    // in doubt: the switch found at the prompt, when
};

struct LineData {
    double now = 0;       // server's clock (seconds since 1970)
    std::string nowLocal; // this machine's local time, "2026-12-14 10:15:00"
    std::vector<BenchRow> benches;
    PoolCounts pool;
    std::vector<HourCount> hours;    // the day's done switches per bench and hour
    std::vector<UnitRow> failures;   // the day's latest records that did not end done (newest first)
    long long failureCount = 0;      // all of the day's
    std::vector<PoolRowFact> doubts; // rows in doubt now
};

struct TraceData {
    bool bySerial = true;          // else by address
    std::string key;               // the serial number or address asked for
    std::vector<UnitRow> records;  // oldest first
    std::vector<PoolRowFact> rows; // rows of the pool bound to that switch or holding that address
    long long recordsLeftOut = 0;  // records beyond those shown
};

} // namespace web
