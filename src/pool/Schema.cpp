#include "pool/Schema.h"

#include "legacy/text.h"

#include <array>

namespace pool {

namespace {

// Step n brings version n-1 to version n.
const std::array<const char *, kSchemaVersion> kSteps = {
    // 1: the rows of the pool and the benches that use it.
    R"sql(
CREATE SCHEMA IF NOT EXISTS skarvel;
CREATE TABLE skarvel.schema_version (version integer NOT NULL);
INSERT INTO skarvel.schema_version VALUES (0);
CREATE TABLE skarvel.mac_rows (
    idx           bigint PRIMARY KEY,
    serial        text NOT NULL,
    mac           text NOT NULL,
    mac_key       text NOT NULL UNIQUE,
    state         text NOT NULL DEFAULT 'free' CHECK (state IN ('free', 'claimed', 'written', 'spoiled')),
    bench         text,
    claimed_at    timestamptz,
    written_at    timestamptz,
    switch_serial text,
    imported_at   timestamptz NOT NULL DEFAULT now(),
    CHECK (state NOT IN ('claimed', 'written') OR bench IS NOT NULL)
);
COMMENT ON COLUMN skarvel.mac_rows.mac_key IS 'the address in lower-case colon form: one address, one row';
CREATE INDEX mac_rows_free ON skarvel.mac_rows (idx) WHERE state = 'free';
CREATE INDEX mac_rows_claimed ON skarvel.mac_rows (bench) WHERE state = 'claimed';
CREATE TABLE skarvel.benches (
    id   serial PRIMARY KEY,
    name text NOT NULL UNIQUE
);
)sql",
    // 2: a record of every switch handled (times are the bench's local time).
    R"sql(
CREATE TABLE skarvel.unit_records (
    id            bigserial PRIMARY KEY,
    unit_id       text NOT NULL,
    bench         text NOT NULL,
    port          integer NOT NULL,
    procedure     text NOT NULL CHECK (procedure IN ('upgrade', 'mac')),
    started       timestamp NOT NULL,
    ended         timestamp NOT NULL,
    row_idx       bigint,
    mac           text,
    switch_serial text,
    result        text NOT NULL CHECK (result IN ('done', 'watchdog', 'aborted', 'restarted')),
    session_log   text,
    received_at   timestamptz NOT NULL DEFAULT now(),
    UNIQUE (bench, unit_id)
);
CREATE INDEX unit_records_mac ON skarvel.unit_records (row_idx) WHERE row_idx IS NOT NULL;
)sql",
};

} // namespace

int schemaVersion(PgConn &db) {
    const PgRows exists = db.exec("SELECT to_regclass('skarvel.schema_version') IS NOT NULL");
    if (exists.text(0, 0) != "t")
        return 0;
    const PgRows v = db.exec("SELECT max(version) FROM skarvel.schema_version");
    return v.rows() == 0 || v.null(0, 0) ? 0 : static_cast<int>(v.number(0, 0));
}

int upgradeSchema(PgConn &db, int target) {
    db.exec("BEGIN");
    try {
        db.exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::to_string(kAdminLocks)});
        const int found = schemaVersion(db);
        db.exec("COMMIT");
        for (int v = found + 1; v <= target && v <= kSchemaVersion; ++v) {
            db.exec("BEGIN");
            db.exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::to_string(kAdminLocks)});
            if (schemaVersion(db) != v - 1) { // someone else upgraded meanwhile
                db.exec("ROLLBACK");
                continue;
            }
            db.script(kSteps[static_cast<std::size_t>(v - 1)]);
            db.exec("UPDATE skarvel.schema_version SET version = $1::int", {std::to_string(v)});
            db.exec("COMMIT");
        }
        return found;
    } catch (const PgError &) {
        if (db.isOpen()) {
            try {
                db.exec("ROLLBACK");
            } catch (const PgError &) {
            }
        }
        throw;
    }
}

std::u16string schemaProblem(int version) {
    if (version == kSchemaVersion)
        return {};
    if (version == 0)
        return u"服务器上还没有MAC池：请先用 skarvel-pool create 建立。";
    if (version < kSchemaVersion)
        return u"服务器上的MAC池是第 " + legacy::plainNumber(version) + u" 版，本程序需要第 " +
               legacy::plainNumber(kSchemaVersion) + u" 版：请用 skarvel-pool upgrade 升级。";
    return u"服务器上的MAC池是第 " + legacy::plainNumber(version) + u" 版，比本程序新（第 " +
           legacy::plainNumber(kSchemaVersion) + u" 版）：请换用新版程序。";
}

} // namespace pool
