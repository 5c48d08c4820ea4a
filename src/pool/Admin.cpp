/*
 * Administers the MAC pool in PostgreSQL: importing a list, reporting counts and held rows,
 * releasing or spoiling a row, checking a role, and exporting written rows. An import is checked
 * in memory first (usable address, no duplicates within the list). Only then, in one transaction
 * under an advisory lock, is it copied into a temporary table, checked for clashes with the pool
 * and inserted. Row changes lock the row with FOR UPDATE and ask pg_locks whether the claiming
 * bench is connected.
 */
#include "pool/Admin.h"

#include "legacy/text.h"
#include "pool/Schema.h"
#include "tools/maclist.h"

#include <unordered_map>

namespace pool {

namespace {

// Only ASCII hex digits count.
bool hexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Reports at most this many problems one by one.
constexpr std::size_t kProblemsShown = 20;

// Errors from ROLLBACK are swallowed, so the caller sees the PgError that caused the rollback.
// Nothing is sent on a closed connection.
void rollback(PgConn &db) {
    if (!db.isOpen())
        return;
    try {
        db.exec("ROLLBACK");
    } catch (const PgError &) {
    }
}

// The advisory lock a connected bench holds, in this database only: a bench of the same name on another
// pool of the same server is another bench.
constexpr const char *kBenchConnected = R"sql(EXISTS (
    SELECT 1 FROM skarvel.benches b JOIN pg_locks l
        ON l.locktype = 'advisory' AND l.granted AND l.objsubid = 2
       AND l.classid = $2::int::oid AND l.objid = b.id::oid
       AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database())
    WHERE b.name = r.bench))sql";

enum class Change { Release, Spoil };

// FOR UPDATE holds the row until COMMIT, so nothing changes it between the read and the update. An
// idx with no row sends no update and leaves done unset.
RowChange change(PgConn &db, long long index, Change what, ChangeOptions options) {
    RowChange c;
    const std::string idx = std::to_string(index);
    db.exec("BEGIN");
    try {
        // $2 is the first key of a two-key advisory lock (pg_locks shows such locks with objsubid
        // 2). The connected test only applies to claimed rows.
        const PgRows before = db.exec(std::string(R"sql(
SELECT r.state, coalesce(r.bench, ''), r.mac, r.state = 'claimed' AND )sql") +
                                          kBenchConnected + R"sql(,
       coalesce(r.sent_serial, ''), coalesce(to_char(r.sent_at, 'YYYY-MM-DD HH24:MI:SS'), '')
FROM skarvel.mac_rows r WHERE r.idx = $1 FOR UPDATE OF r)sql",
                                      {idx, std::to_string(kBenchLocks)});
        if (before.rows() == 1) {
            c.stateBefore = before.text(0, 0);
            c.bench = before.text(0, 1);
            c.mac = before.text(0, 2);
            c.benchConnected = before.text(0, 3) == "t";
            c.sentSerial = before.text(0, 4);
            c.sentAt = before.text(0, 5);
            const bool maybeOnASwitch = c.stateBefore == "claimed" || c.stateBefore == "doubt";
            // A release of a claimed or doubt row needs options.force; a spoil does not.
            c.needsForce = what == Change::Release && maybeOnASwitch && !options.force;
            const bool allowed = (!c.benchConnected || options.evenIfConnected) && !c.needsForce;
            // The state guard in each UPDATE decides done: releasing a free, written or spoiled
            // row changes nothing and gives false.
            if (allowed && what == Change::Release)
                c.done = db.exec(R"sql(
UPDATE skarvel.mac_rows
SET state = 'free', bench = NULL, claimed_at = NULL, sent_serial = NULL, sent_at = NULL, doubt_at = NULL,
    doubt_found = NULL
WHERE idx = $1 AND state IN ('claimed', 'doubt'))sql",
                                 {idx})
                             .affected() == 1;
            else if (allowed)
                c.done = db.exec("UPDATE skarvel.mac_rows SET state = 'spoiled' "
                                 "WHERE idx = $1 AND state IN ('free', 'claimed', 'doubt')",
                                 {idx})
                             .affected() == 1;
        }
        // The transaction is committed even when nothing changed, which frees the row lock.
        db.exec("COMMIT");
    } catch (const PgError &) {
        rollback(db);
        throw;
    }
    return c;
}

} // namespace

// isMacAddress decides the form. The separators at positions 2, 5 and so on are never read, and
// the key is lower case with colons: "00:1A:2B:3C:4D:5E" gives "00:1a:2b:3c:4d:5e".
std::optional<std::string> macKey(std::u16string_view mac) {
    if (!tools::isMacAddress(mac))
        return std::nullopt;
    std::string key;
    for (std::size_t g = 0; g < 6; ++g) {
        const char16_t a = mac[g * 3], b = mac[g * 3 + 1];
        if (!hexDigit(a) || !hexDigit(b))
            return std::nullopt;
        if (g > 0)
            key.push_back(':');
        // Adding 32 turns 'A'..'F' into 'a'..'f'.
        key.push_back(static_cast<char>(a >= u'A' && a <= u'F' ? a + 32 : a));
        key.push_back(static_cast<char>(b >= u'A' && b <= u'F' ? b + 32 : b));
    }
    return key;
}

ImportReport importList(PgConn &db, std::u16string_view content) {
    ImportReport report;
    const auto rows = tools::extractMacList(content);
    report.rows = static_cast<long long>(rows.size());

    std::string copy;
    copy.reserve(rows.size() * 48);
    std::unordered_map<std::string, std::size_t> seen;
    std::size_t problems = 0;
    // Every problem is counted, but only the first 20 are kept as text.
    auto problem = [&](std::u16string text) {
        if (++problems <= kProblemsShown)
            report.problems.push_back(std::move(text));
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto &row = rows[i];
        // Messages name the 1-based line and its serial.
        const std::u16string at =
            u"第 " + legacy::plainNumber(static_cast<double>(i + 1)) + u" 行（序列号 " + row.serial + u"）";
        const auto key = macKey(row.mac);
        if (!key) {
            problem(at + u"的地址“" + row.mac + u"”不是可用的MAC地址");
            continue;
        }
        const auto [it, fresh] = seen.emplace(*key, i);
        if (!fresh) {
            problem(at + u"的地址 " + row.mac + u" 与第 " +
                    legacy::plainNumber(static_cast<double>(it->second + 1)) + u" 行（序列号 " +
                    rows[it->second].serial + u"）重复");
            continue;
        }
        // One COPY text line per row: the 0-based list position, the serial, the mac and the key,
        // separated by tabs.
        copy += std::to_string(i);
        copy.push_back('\t');
        appendCopyField(copy, legacy::toUtf8(row.serial));
        copy.push_back('\t');
        appendCopyField(copy, legacy::toUtf8(row.mac));
        copy.push_back('\t');
        copy += *key;
        copy.push_back('\n');
    }
    if (problems > kProblemsShown)
        report.problems.push_back(u"…… 共 " + legacy::plainNumber(static_cast<double>(problems)) +
                                  u" 个问题");
    // With any problem in the list itself, the database is not touched.
    if (problems > 0)
        return report;

    db.exec("BEGIN");
    try {
        // One import at a time; the benches go on claiming meanwhile.
        db.exec("SELECT pg_advisory_xact_lock($1::int, 1)", {std::to_string(kAdminLocks)});
        // The table is created inside the transaction, so it is gone when the transaction ends,
        // either way.
        db.exec(
            "CREATE TEMP TABLE import_rows (ord bigint, serial text, mac text, mac_key text) ON COMMIT DROP");
        db.copyIn("COPY import_rows FROM STDIN", copy);
        // A clash is a key already in the pool with another serial or spelling. Identical rows are
        // no clash and are counted as already there.
        const PgRows clash = db.exec(R"sql(
SELECT i.ord, i.serial, i.mac, m.idx, m.serial, m.mac
FROM import_rows i JOIN skarvel.mac_rows m ON m.mac_key = i.mac_key
WHERE m.serial <> i.serial OR m.mac <> i.mac
ORDER BY i.ord)sql");
        for (int r = 0; r < clash.rows(); ++r) {
            // At the 20th clash, one summary line with the total replaces the rest.
            if (static_cast<std::size_t>(r) == kProblemsShown) {
                report.problems.push_back(u"…… 共 " + legacy::plainNumber(clash.rows()) +
                                          u" 行与池中已有的行冲突");
                break;
            }
            report.problems.push_back(
                u"第 " + legacy::plainNumber(static_cast<double>(clash.number(r, 0) + 1)) + u" 行（序列号 " +
                legacy::fromUtf8(clash.text(r, 1)) + u"）的地址 " + legacy::fromUtf8(clash.text(r, 2)) +
                u" 已在池中第 " + legacy::fromUtf8(clash.text(r, 3)) + u" 行，序列号 " +
                legacy::fromUtf8(clash.text(r, 4)) + u"，写法 " + legacy::fromUtf8(clash.text(r, 5)));
        }
        // Any clash rolls back the whole import, so nothing is added.
        if (!report.problems.empty()) {
            rollback(db);
            return report;
        }
        // The next index after the largest; an empty table gives 0 (coalesce's -1, plus 1).
        const PgRows base = db.exec("SELECT coalesce(max(idx), -1) + 1 FROM skarvel.mac_rows");
        // New rows are numbered from base in list order, and rows already there are skipped, so
        // the indexes have no gaps: base 100 with five rows, two of them known, gives 100 to 102.
        const PgRows added = db.exec(R"sql(
INSERT INTO skarvel.mac_rows (idx, serial, mac, mac_key)
SELECT $1::bigint + row_number() OVER (ORDER BY ord) - 1, serial, mac, mac_key
FROM import_rows i
WHERE NOT EXISTS (SELECT 1 FROM skarvel.mac_rows m WHERE m.mac_key = i.mac_key)
ORDER BY ord)sql",
                                     {base.text(0, 0)});
        // The benches' questions are planned on what the rows are now, not on an empty table.
        if (added.affected() > 0)
            db.exec("ANALYZE skarvel.mac_rows");
        db.exec("COMMIT");
        report.added = added.affected();
        // Five rows with three added give two already.
        report.already = report.rows - report.added;
        if (report.added > 0) {
            // The index range is filled only when something was added.
            report.firstIndex = base.number(0, 0);
            report.lastIndex = report.firstIndex + report.added - 1;
        }
    } catch (const PgError &) {
        rollback(db);
        throw;
    }
    return report;
}

// Any state other than the four named is counted as spoiled; a state with no rows keeps its
// default count.
PoolState poolState(PgConn &db) {
    PoolState s;
    const PgRows counts = db.exec("SELECT state, count(*) FROM skarvel.mac_rows GROUP BY state");
    for (int r = 0; r < counts.rows(); ++r) {
        const std::string state = counts.text(r, 0);
        const long long n = counts.number(r, 1);
        (state == "free"      ? s.free
         : state == "claimed" ? s.claimed
         : state == "written" ? s.written
         : state == "doubt"   ? s.doubt
                              : s.spoiled) = n;
    }
    // The claimed rows, grouped by bench.
    const PgRows held = db.exec(R"sql(
SELECT idx, serial, mac, bench, to_char(claimed_at, 'YYYY-MM-DD HH24:MI:SS'), coalesce(sent_serial, ''),
       coalesce(to_char(sent_at, 'YYYY-MM-DD HH24:MI:SS'), '')
FROM skarvel.mac_rows WHERE state = 'claimed' ORDER BY bench, idx)sql");
    for (int r = 0; r < held.rows(); ++r)
        s.held.push_back({held.number(r, 0), held.text(r, 1), held.text(r, 2), held.text(r, 3),
                          held.text(r, 4), held.text(r, 5), held.text(r, 6)});
    const PgRows doubts = db.exec(R"sql(
SELECT idx, serial, mac, bench, coalesce(sent_serial, ''), to_char(sent_at, 'YYYY-MM-DD HH24:MI:SS'),
       coalesce(doubt_found, ''), to_char(doubt_at, 'YYYY-MM-DD HH24:MI:SS')
FROM skarvel.mac_rows WHERE state = 'doubt' ORDER BY idx)sql");
    for (int r = 0; r < doubts.rows(); ++r)
        s.doubts.push_back({doubts.number(r, 0), doubts.text(r, 1), doubts.text(r, 2), doubts.text(r, 3),
                            doubts.text(r, 4), doubts.text(r, 5), doubts.text(r, 6), doubts.text(r, 7)});
    // The same pg_locks test as for a row, asked once for each bench.
    const PgRows benches = db.exec(R"sql(
SELECT b.name, EXISTS (SELECT 1 FROM pg_locks l
                       WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2
                         AND l.classid = $1::int::oid AND l.objid = b.id::oid
                         AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database()))
FROM skarvel.benches b ORDER BY b.name)sql",
                                   {std::to_string(kBenchLocks)});
    for (int r = 0; r < benches.rows(); ++r)
        s.benches.push_back({benches.text(r, 0), benches.text(r, 1) == "t"});
    return s;
}

RowChange releaseRow(PgConn &db, long long index, ChangeOptions options) {
    return change(db, index, Change::Release, options);
}

RowChange spoilRow(PgConn &db, long long index, ChangeOptions options) {
    return change(db, index, Change::Spoil, options);
}

RoleFacts roleFacts(PgConn &db, const std::string &role) {
    RoleFacts f;
    const PgRows r = db.exec(R"sql(
SELECT r.rolsuper, pg_has_role(r.oid, n.nspowner, 'MEMBER')
FROM pg_roles r, pg_namespace n WHERE r.rolname = $1 AND n.nspname = 'skarvel')sql",
                             {role});
    // An unknown role, or no skarvel schema, leaves exists false. administers means the role is a
    // member of the schema's owner.
    if (r.rows() == 1) {
        f.exists = true;
        f.superuser = r.text(0, 0) == "t";
        f.administers = r.text(0, 1) == "t";
    }
    return f;
}

// One "serial TAB mac CRLF" line per written row, in the order written, with idx breaking ties; ""
// when there is none.
std::string exportWritten(PgConn &db) {
    const PgRows rows =
        db.exec("SELECT serial, mac FROM skarvel.mac_rows WHERE state = 'written' ORDER BY written_at, idx");
    std::string out;
    for (int r = 0; r < rows.rows(); ++r)
        out += rows.text(r, 0) + "\t" + rows.text(r, 1) + "\r\n";
    return out;
}

} // namespace pool
