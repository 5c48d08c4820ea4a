/*
 * Reads what the line page and the trace page show from the pool's server, each reading inside one
 * repeatable-read, read-only transaction so that all its queries see one snapshot. The SQL is kept
 * as constants, and lineStatements pairs each with sample parameters; readLine runs its statements
 * by their position in that list, so the list's order and the indexes readLine uses must change
 * together. readLine folds the day's per-bench, per-hour counts into a DayCounts that the caller
 * may keep between calls, adding only records with newer ids and recounting the whole day when
 * needed. readTrace looks up records and pool rows by serial number or by address, and
 * viewerProblem checks that the connection's role can read the pool but not change it.
 */
#include "pool/LineQueries.h"

#include "legacy/text.h"
#include "pool/Schema.h"
#include "web/pages.h"

#include <ctime>

namespace pool {

namespace {

// A bench's local wall clock moved by `seconds` ("2026-12-14 10:15:00").
std::string shifted(const std::string &local, long long seconds) {
    // Text that web::localSeconds cannot parse comes back unchanged. The shifted count is
    // formatted with gmtime_r rather than localtime_r, so formatting adds no time-zone offset of
    // its own.
    const auto s = web::localSeconds(local);
    if (!s)
        return local;
    const std::time_t t = static_cast<std::time_t>(*s + seconds);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Keeps the date part and sets the time to midnight: "2026-12-14 10:15:00" gives "2026-12-14
// 00:00:00".
std::string dayStart(const std::string &local) {
    return local.substr(0, 10) + " 00:00:00";
}

// A NULL column reads as an empty string, so callers need no null check; numberOr below does the
// same with a fallback number.
std::string text(const PgRows &r, int row, int column) {
    return r.null(row, column) ? std::string() : r.text(row, column);
}

// The epoch columns come as decimal text, which strtod parses; NULL means the bench has no such
// time.
std::optional<double> seconds(const PgRows &r, int row, int column) {
    if (r.null(row, column))
        return std::nullopt;
    return std::strtod(r.text(row, column).c_str(), nullptr);
}

long long numberOr(const PgRows &r, int row, int column, long long otherwise) {
    return r.null(row, column) ? otherwise : r.number(row, column);
}

// A bench counts as connected while an advisory lock with its id as object and the class bound as
// $1 is granted in this database. The left joins keep a bench that has no status row or no record,
// with those columns NULL, and LATERAL ... LIMIT 1 takes only its latest record.
constexpr const char *kBenches = R"sql(
WITH held AS (
    SELECT l.objid FROM pg_locks l
    WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND l.classid = $1::int::oid
      AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database()))
SELECT b.name, b.id::oid IN (SELECT objid FROM held), extract(epoch FROM b.connected_at),
       extract(epoch FROM s.updated_at), s.procedure, s.stage, s.port_state, s.status_text, s.row_idx, s.watchdog,
       s.switch_serial, to_char(s.switch_started, 'YYYY-MM-DD HH24:MI:SS'),
       u.result, to_char(u.ended, 'YYYY-MM-DD HH24:MI:SS'), u.switch_serial, u.mac
FROM skarvel.benches b
LEFT JOIN skarvel.bench_status s ON s.bench = b.name
LEFT JOIN LATERAL (SELECT r.result, r.ended, r.switch_serial, r.mac FROM skarvel.unit_records r
                   WHERE r.bench = b.name ORDER BY r.started DESC LIMIT 1) u ON true
ORDER BY b.name)sql";

// One pass over the rows, by state.
constexpr const char *kPool = "SELECT state, count(*) FROM skarvel.mac_rows GROUP BY state";
// MAC writing done in the last hour, by the records' start.
constexpr const char *kPace = R"sql(
SELECT count(*) FROM skarvel.unit_records
WHERE started >= $1::timestamp AND procedure = 'mac' AND result = 'done')sql";

// 0 when there are no records, so the first reading still has a bound for the id ranges.
constexpr const char *kLastRecord = "SELECT coalesce(max(id), 0) FROM skarvel.unit_records";

// The records that arrived since the last reading (by id), of the day.
constexpr const char *kNewHours = R"sql(
SELECT bench, extract(hour FROM started)::int, count(*) FROM skarvel.unit_records
WHERE id > $3::bigint AND id <= $4::bigint AND started >= $1::timestamp AND started < $2::timestamp
  AND result = 'done'
GROUP BY 1, 2)sql";

// Recounts the whole day, but only up to the id bound as $3. The reading then stores that id, so
// records above it are added by the next incremental reading and none is counted twice.
constexpr const char *kHours = R"sql(
SELECT bench, extract(hour FROM started)::int, count(*) FROM skarvel.unit_records
WHERE started >= $1::timestamp AND started < $2::timestamp AND result = 'done' AND id <= $3::bigint
GROUP BY 1, 2)sql";

// The list is cut at the newest 100; kFailureCount gives the full number for the page.
constexpr const char *kFailures = R"sql(
SELECT id, bench, port, procedure, to_char(started, 'YYYY-MM-DD HH24:MI:SS'), to_char(ended, 'YYYY-MM-DD HH24:MI:SS'),
       result, row_idx, mac, switch_serial, session_log
FROM skarvel.unit_records
WHERE started >= $1::timestamp AND started < $2::timestamp AND result <> 'done'
ORDER BY started DESC LIMIT 100)sql";

constexpr const char *kFailureCount = R"sql(
SELECT count(*) FROM skarvel.unit_records
WHERE started >= $1::timestamp AND started < $2::timestamp AND result <> 'done')sql";

// Ends in a space so a WHERE clause can be appended. Its column order is the one rowFact reads,
// and coalesce turns a missing value into '' so that rowFact can read text directly.
constexpr const char *kRowColumns = R"sql(
SELECT idx, serial, mac, state, coalesce(bench, ''), coalesce(switch_serial, ''),
       coalesce(to_char(written_at, 'YYYY-MM-DD HH24:MI:SS'), ''), coalesce(sent_serial, ''),
       coalesce(to_char(sent_at, 'YYYY-MM-DD HH24:MI:SS'), ''), coalesce(doubt_found, ''),
       coalesce(to_char(doubt_at, 'YYYY-MM-DD HH24:MI:SS'), '')
FROM skarvel.mac_rows )sql";

constexpr const char *kDoubts = "WHERE state = 'doubt' ORDER BY idx LIMIT 100";

// A trace's records: those of the switch or address first (by its own index; a switch has few), then the
// newest of them.
constexpr const char *kRecordColumns = R"sql(
SELECT id, bench, port, procedure, to_char(started, 'YYYY-MM-DD HH24:MI:SS'), to_char(ended, 'YYYY-MM-DD HH24:MI:SS'),
       result, row_idx, mac, switch_serial, session_log, session_text, session_text_cut
FROM (SELECT * FROM skarvel.unit_records )sql";
// Closes the subquery that kRecordColumns opens; the caller appends the LIMIT, either a number or
// a bound parameter.
constexpr const char *kNewest = ") AS r ORDER BY started DESC LIMIT ";

// Column positions follow kFailures and kRecordColumns. Columns 11 and 12 exist only in
// kRecordColumns, so withText must be false for failure rows. A record with no pool row gets -1,
// and "t" is PostgreSQL's text form of true.
web::UnitRow unitRow(const PgRows &r, int i, bool withText) {
    web::UnitRow u;
    u.id = r.number(i, 0);
    u.bench = r.text(i, 1);
    u.port = static_cast<int>(r.number(i, 2));
    u.procedure = r.text(i, 3);
    u.started = r.text(i, 4);
    u.ended = r.text(i, 5);
    u.result = r.text(i, 6);
    u.row = numberOr(r, i, 7, -1);
    u.mac = text(r, i, 8);
    u.serial = text(r, i, 9);
    u.sessionLog = text(r, i, 10);
    if (withText) {
        u.sessionText = text(r, i, 11);
        u.sessionCut = text(r, i, 12) == "t";
    }
    return u;
}

// Positions follow kRowColumns; its coalesced columns arrive as empty strings rather than NULL.
web::PoolRowFact rowFact(const PgRows &r, int i) {
    web::PoolRowFact f;
    f.index = r.number(i, 0);
    f.serial = r.text(i, 1);
    f.mac = r.text(i, 2);
    f.state = r.text(i, 3);
    f.bench = r.text(i, 4);
    f.switchSerial = r.text(i, 5);
    f.writtenAt = r.text(i, 6);
    f.sentSerial = r.text(i, 7);
    f.sentAt = r.text(i, 8);
    f.foundSerial = r.text(i, 9);
    f.doubtAt = r.text(i, 10);
    return f;
}

// A serial number as stored: at most 64 characters, a longer one its first 63 and "…".
std::string storedSerialUtf8(const std::string &serial) {
    const std::u16string s = legacy::fromUtf8(serial);
    std::size_t chars = 0;
    std::size_t i = 0, cut = 0;
    for (; i < s.size(); ++i) {
        if (s[i] >= 0xDC00 && s[i] <= 0xDFFF)
            continue;
        ++chars;
        if (chars == kSerialMax)
            cut = i;
    }
    if (chars <= kSerialMax)
        return serial;
    return legacy::toUtf8(s.substr(0, cut)) + "\u2026";
}

} // namespace

// localtime_r is the thread-safe form, which matters because the server reads from several
// threads.
std::string localNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// The day runs from local midnight to the next midnight. readLine uses indexes 0 (benches), 1
// (pace), 2 (whose day bounds it reuses), 3 and 4 (failures), 5 (doubts), 8 (last id) and 10
// (pool). The trace and new-hours entries, and kHours' id cap, hold sample values only, for
// checking that the statements use indexes.
std::vector<std::pair<std::string, std::vector<PgParam>>> lineStatements(const std::string &nowLocal) {
    const std::string from = dayStart(nowLocal), to = shifted(from, 86400);
    return {{kBenches, {std::to_string(kBenchLocks)}},
            {kPace, {shifted(nowLocal, -3600)}},
            {kHours, {from, to, "1000000000"}},
            {kFailures, {from, to}},
            {kFailureCount, {from, to}},
            {std::string(kRowColumns) + kDoubts, {}},
            {std::string(kRecordColumns) +
                 "WHERE lower(switch_serial) = lower($1) AND switch_serial IS NOT NULL OFFSET 0" + kNewest +
                 "200",
             {"SN1"}},
            {std::string(kRecordColumns) +
                 "WHERE lower(replace(mac, '-', ':')) = $1 AND mac IS NOT NULL OFFSET 0" + kNewest + "200",
             {"00:1a:00:00:00:01"}},
            {kLastRecord, {}},
            {kNewHours, {from, to, "100000", "100010"}},
            {kPool, {}}};
}

// The BEGIN comes before the try, so a failing BEGIN is not rolled back here.
web::LineData readLine(PgConn &db, const std::string &nowLocal, DayCounts *kept) {
    web::LineData d;
    d.nowLocal = nowLocal;
    const auto statements = lineStatements(nowLocal);
    const auto run = [&](std::size_t i) { return db.exec(statements[i].first, statements[i].second); };
    // One snapshot of the pool for the whole page.
    db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
        const PgRows b = run(0);
        for (int i = 0; i < b.rows(); ++i) {
            web::BenchRow r;
            r.name = b.text(i, 0);
            r.connected = b.text(i, 1) == "t";
            r.connectedAt = seconds(b, i, 2);
            r.updatedAt = seconds(b, i, 3);
            r.procedure = text(b, i, 4);
            r.stage = text(b, i, 5);
            r.portState = text(b, i, 6);
            r.statusText = text(b, i, 7);
            r.row = numberOr(b, i, 8, -1);
            r.watchdog = static_cast<int>(numberOr(b, i, 9, -1));
            r.switchSerial = text(b, i, 10);
            r.switchStarted = text(b, i, 11);
            r.lastResult = text(b, i, 12);
            r.lastEnded = text(b, i, 13);
            r.lastSerial = text(b, i, 14);
            r.lastMac = text(b, i, 15);
            d.benches.push_back(std::move(r));
        }
        // "Now" comes from the server's clock inside the snapshot, so a bench's connection and
        // update ages compare against the same clock that stamped them.
        d.now = std::strtod(db.exec("SELECT extract(epoch FROM now())").text(0, 0).c_str(), nullptr);
        const PgRows p = run(10);
        // Any state other than the four named ones is added to doubt.
        for (int i = 0; i < p.rows(); ++i) {
            const std::string state = p.text(i, 0);
            const long long n = p.number(i, 1);
            (state == "free"      ? d.pool.free
             : state == "claimed" ? d.pool.claimed
             : state == "written" ? d.pool.written
             : state == "spoiled" ? d.pool.spoiled
                                  : d.pool.doubt) += n;
        }
        d.pool.writtenLastHour = run(1).number(0, 0);
        // Without a kept DayCounts, a fresh one with lastId -1 forces a whole count of the day.
        DayCounts local;
        DayCounts &counts = kept ? *kept : local;
        const long long last = run(8).number(0, 0);
        const std::string day = nowLocal.substr(0, 10);
        // The hours queries reuse statement 2's day bounds, so the chart covers the same day as
        // the failure lists.
        const std::string from = statements[2].second[0].value(), to = statements[2].second[1].value();
        const auto add = [&](const PgRows &h) {
            for (int i = 0; i < h.rows(); ++i)
                counts.counts[{h.text(i, 0), static_cast<int>(h.number(i, 1))}] += h.number(i, 2);
        };
        // The || stops at the first true condition, so readings only grows when nothing else
        // already forces a recount. A whole recount happens on a new day, on the first reading,
        // when the highest id has gone back, or when readings reaches kRecountEvery. With 30,
        // readings 1 to 29 add only new records, and the 30th recounts and resets the count to 0.
        if (counts.day != day || counts.lastId < 0 || counts.lastId > last ||
            ++counts.readings >= DayCounts::kRecountEvery) {
            counts.day = day;
            counts.readings = 0;
            counts.counts.clear();
            add(db.exec(kHours, {from, to, std::to_string(last)}));
        } else if (last > counts.lastId) {
            add(db.exec(kNewHours, {from, to, std::to_string(counts.lastId), std::to_string(last)}));
        }
        counts.lastId = last;
        // The map is ordered by bench, then hour, and d.hours keeps that order.
        for (const auto &[key, n] : counts.counts)
            d.hours.push_back({key.first, key.second, n});
        const PgRows f = run(3);
        for (int i = 0; i < f.rows(); ++i)
            d.failures.push_back(unitRow(f, i, false));
        d.failureCount = run(4).number(0, 0);
        const PgRows q = run(5);
        for (int i = 0; i < q.rows(); ++i)
            d.doubts.push_back(rowFact(q, i));
        db.exec("COMMIT");
    } catch (const PgError &) {
        // Rolls back only a connection that is still open; a failing ROLLBACK is ignored so that
        // the original error is the one rethrown.
        if (db.isOpen()) {
            try {
                db.exec("ROLLBACK");
            } catch (const PgError &) {
            }
        }
        throw;
    }
    return d;
}

web::TraceData readTrace(PgConn &db, bool bySerial, const std::string &key, int limit) {
    web::TraceData t;
    t.bySerial = bySerial;
    t.key = key;
    const std::string lim = std::to_string(limit);
    db.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    try {
        if (bySerial) {
            // Records and rows are matched against the serial as stored (cut to kSerialMax), in
            // any case.
            const std::string serial = storedSerialUtf8(key);
            const PgRows r =
                db.exec(std::string(kRecordColumns) +
                            "WHERE lower(switch_serial) = lower($1) AND switch_serial IS NOT NULL OFFSET 0" +
                            kNewest + "$2::int",
                        {serial, lim});
            // The query returns the newest records first to apply the limit; walking it backwards
            // shows them oldest first.
            for (int i = r.rows() - 1; i >= 0; --i)
                t.records.push_back(unitRow(r, i, true));
            // Counts every matching record and subtracts those shown, giving how many the limit
            // left out.
            t.recordsLeftOut =
                db.exec("SELECT count(*) FROM skarvel.unit_records WHERE lower(switch_serial) = lower($1)",
                        {serial})
                    .number(0, 0) -
                r.rows();
            // A row belongs to the switch if it was written to it, carries its serial, or is
            // claimed or in doubt after being sent to it.
            const PgRows rows =
                db.exec(std::string(kRowColumns) +
                            "WHERE (state = 'written' AND lower(switch_serial) = lower($1)) OR "
                            "lower(serial) = lower($1) OR (state IN ('claimed', 'doubt') AND "
                            "lower(sent_serial) = lower($1)) ORDER BY idx LIMIT 100",
                        {serial});
            for (int i = 0; i < rows.rows(); ++i)
                t.rows.push_back(rowFact(rows, i));
        } else {
            // Records are compared with '-' replaced by ':' and lower-cased, against the key that
            // web::addressKey makes; pool rows are compared on their mac_key column.
            const std::string mac = web::addressKey(key);
            const PgRows r =
                db.exec(std::string(kRecordColumns) +
                            "WHERE lower(replace(mac, '-', ':')) = $1 AND mac IS NOT NULL OFFSET 0" +
                            kNewest + "$2::int",
                        {mac, lim});
            for (int i = r.rows() - 1; i >= 0; --i)
                t.records.push_back(unitRow(r, i, true));
            t.recordsLeftOut =
                db.exec("SELECT count(*) FROM skarvel.unit_records WHERE lower(replace(mac, '-', ':')) = $1",
                        {mac})
                    .number(0, 0) -
                r.rows();
            const PgRows rows =
                db.exec(std::string(kRowColumns) + "WHERE mac_key = $1 ORDER BY idx LIMIT 100", {mac});
            for (int i = 0; i < rows.rows(); ++i)
                t.rows.push_back(rowFact(rows, i));
        }
        db.exec("COMMIT");
    } catch (const PgError &) {
        if (db.isOpen()) {
            try {
                db.exec("ROLLBACK");
            } catch (const PgError &) {
            }
        }
        throw;
    }
    return t;
}

std::u16string viewerProblem(PgConn &db) {
    // One row for the current role, and none when it sees no tables in skarvel. Schema ownership
    // is tested as USAGE on the owner role, which holds for the owner and its members. Write
    // rights count on any table, while read rights must hold on all five listed tables, with
    // benches needing only some readable column.
    const PgRows r = db.exec(R"sql(
SELECT r.rolsuper,
       EXISTS (SELECT 1 FROM pg_namespace n WHERE n.nspname = 'skarvel' AND pg_has_role(n.nspowner, 'USAGE')),
       bool_or(has_table_privilege(c.oid, 'INSERT, UPDATE, DELETE, TRUNCATE')),
       -- the benches' table is read through the columns the view needs (its secrets stay unread)
       bool_and(CASE WHEN c.relname = 'benches' THEN has_any_column_privilege(c.oid, 'SELECT')
                     ELSE has_table_privilege(c.oid, 'SELECT') END) FILTER (WHERE c.relname IN
           ('mac_rows', 'benches', 'unit_records', 'bench_status', 'schema_version'))
FROM pg_roles r, pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE r.rolname = current_user AND n.nspname = 'skarvel' AND c.relkind = 'r'
GROUP BY r.rolsuper)sql");
    const std::u16string fix = u"请用 skarvel-pool grant --viewer 角色 设置一个只读角色，用它来运行看板。";
    // The checks run in order, so a role that can both write and read is reported for writing.
    if (r.rows() == 0)
        return u"服务器上没有MAC池的表，或看板的角色看不到它们。" + fix;
    if (r.text(0, 0) == "t")
        return u"看板的角色是超级用户：它能改动MAC池，不能用来运行看板。" + fix;
    if (r.text(0, 1) == "t")
        return u"看板的角色是MAC池的管理员（或属于管理员的角色）：它能改动MAC池，不能用来运行看板。" + fix;
    if (r.text(0, 2) == "t")
        return u"看板的角色能改动MAC池的表，不能用来运行看板。" + fix;
    // Any value but true, including a bool_and over no listed table, is reported as unable to
    // read.
    if (r.text(0, 3) != "t")
        return u"看板的角色不能读取MAC池的表。" + fix;
    return {};
}

} // namespace pool
