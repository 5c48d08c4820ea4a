// What the line's pages read from the pool's server: read-only queries, every value bound, each served by an
// index of the pool's tables (a day of 100,000 unit records included).
#pragma once

#include "pool/PgConn.h"
#include "web/records.h"

#include <string>
#include <vector>

namespace pool {

// The local time of this machine, "2026-12-14 10:15:00".
std::string localNow();

// Everything the line page shows. `nowLocal` is this machine's local time (the benches' clocks are local
// too).
web::LineData readLine(PgConn &db, const std::string &nowLocal);
// Every record of a switch (by its serial number, any case) or of an address (either form, any case), and
// the pool's rows bound to it; at most `limit` records (the newest).
web::TraceData readTrace(PgConn &db, bool bySerial, const std::string &key, int limit = 200);

// Why the role of this connection must not serve the pages (it may change the pool, or cannot read it);
// empty when it is a read-only viewer.
std::u16string viewerProblem(PgConn &db);

// The statements above with sample values, for checking that each is served by an index.
std::vector<std::pair<std::string, std::vector<PgParam>>> lineStatements(const std::string &nowLocal);

} // namespace pool
