// What the line's pages read from the pool's server: read-only queries, every value bound, each served by an
// index of the pool's tables (a day of 100,000 unit records included).
#pragma once

#include "pool/PgConn.h"
#include "web/records.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pool {

// The local time of this machine, "2026-12-14 10:15:00".
std::string localNow();

// The day's done switches per bench and hour, kept between readings: a reading counts only the records that
// arrived since the last (unit records are only ever added), and the whole day anew when the day changed and
// every kRecountEvery readings (a record whose transaction committed after a later one's is counted then).
struct DayCounts {
    static constexpr int kRecountEvery = 30;
    std::string day;
    long long lastId = -1; // the records up to this id are counted
    int readings = 0;      // since the day was last counted whole
    std::map<std::pair<std::string, int>, long long> counts;
};

// Everything the line page shows. `nowLocal` is this machine's local time (the benches' clocks are local
// too). With `counts`, the day's chart is kept up to date in it instead of counted anew.
web::LineData readLine(PgConn &db, const std::string &nowLocal, DayCounts *counts = nullptr);
// Every record of a switch (by its serial number, any case) or of an address (either form, any case), and
// the pool's rows bound to it; at most `limit` records (the newest).
web::TraceData readTrace(PgConn &db, bool bySerial, const std::string &key, int limit = 200);

// Why the role of this connection must not serve the pages (it may change the pool, or cannot read it);
// empty when it is a read-only viewer.
std::u16string viewerProblem(PgConn &db);

// The statements above with sample values, for checking that each is served by an index.
std::vector<std::pair<std::string, std::vector<PgParam>>> lineStatements(const std::string &nowLocal);

} // namespace pool
