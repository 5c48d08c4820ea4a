/*
 * Creates and upgrades the pool's schema on the server. kSteps holds one SQL script per version,
 * each bringing the one before it up by one, and upgradeSchema applies the missing ones in order,
 * each in its own transaction under the administrators' advisory lock, then reapplies every
 * recorded role's rights. The scripts build the rows with their states (free, claimed, written,
 * spoiled, and from version 3 doubt), the unit records and bench status. They also build the
 * SECURITY DEFINER functions through which a bench acts only for the name its session took with
 * bench_connect. schemaVersion reads the version; schemaProblem turns it into the user's message;
 * grantRole and grantedRoles set and list role rights through apply_grants and skarvel.roles.
 */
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
    // 3: a row is bound to the switch it was sent to (and in doubt when that switch went unconfirmed); a
    // bench
    // does only what a bench does, through functions that act for the bench name its session holds; each
    // bench's status for the line's view; unit records carry the switch's part of the session log.
    R"sql(
ALTER TABLE skarvel.mac_rows
    ADD COLUMN sent_serial text,
    ADD COLUMN sent_at     timestamptz,
    ADD COLUMN doubt_at    timestamptz,
    ADD COLUMN doubt_found text;
COMMENT ON COLUMN skarvel.mac_rows.sent_serial IS 'the switch (its serial number; NULL: it printed none) the row was last sent to';
COMMENT ON COLUMN skarvel.mac_rows.doubt_found IS 'the switch found at the prompt when the row went in doubt';
-- A row claimed before this version may have been sent, to a switch nobody recorded.
UPDATE skarvel.mac_rows SET sent_at = claimed_at WHERE state = 'claimed';
ALTER TABLE skarvel.mac_rows DROP CONSTRAINT mac_rows_state_check;
ALTER TABLE skarvel.mac_rows ADD CONSTRAINT mac_rows_state_check
    CHECK (state IN ('free', 'claimed', 'written', 'spoiled', 'doubt'));
ALTER TABLE skarvel.mac_rows ADD CONSTRAINT mac_rows_sent CHECK (state <> 'claimed' OR sent_at IS NOT NULL);
ALTER TABLE skarvel.mac_rows ADD CONSTRAINT mac_rows_doubt
    CHECK (state <> 'doubt' OR (bench IS NOT NULL AND sent_at IS NOT NULL AND doubt_at IS NOT NULL));
CREATE INDEX mac_rows_serial ON skarvel.mac_rows (lower(serial));
CREATE INDEX mac_rows_free_serial ON skarvel.mac_rows (lower(serial)) WHERE state = 'free';
CREATE INDEX mac_rows_written_switch ON skarvel.mac_rows (lower(switch_serial)) WHERE state = 'written';
CREATE INDEX mac_rows_by_serial ON skarvel.mac_rows (idx)
    WHERE state = 'written' AND lower(serial) = lower(switch_serial);
CREATE INDEX mac_rows_doubt ON skarvel.mac_rows (idx) WHERE state = 'doubt';

ALTER TABLE skarvel.benches
    ADD COLUMN connected_at  timestamptz,
    ADD COLUMN session_pid   integer,
    ADD COLUMN session_token text UNIQUE;
COMMENT ON COLUMN skarvel.benches.session_token IS
    'the hash of the secret given to the session that took the bench''s lock: its proof';

ALTER TABLE skarvel.unit_records DROP CONSTRAINT unit_records_result_check;
ALTER TABLE skarvel.unit_records ADD CONSTRAINT unit_records_result_check
    CHECK (result IN ('done', 'watchdog', 'aborted', 'restarted', 'doubt'));
ALTER TABLE skarvel.unit_records
    ADD COLUMN session_text     text,
    ADD COLUMN session_text_cut boolean NOT NULL DEFAULT false;
COMMENT ON COLUMN skarvel.unit_records.session_text IS 'the switch''s part of the session log, at most 1 MB (its end)';
COMMENT ON COLUMN skarvel.unit_records.session_text_cut IS 'session_text is only the end of a longer part';
CREATE INDEX unit_records_started ON skarvel.unit_records (started);
CREATE INDEX unit_records_bench_started ON skarvel.unit_records (bench, started);
CREATE INDEX unit_records_failures ON skarvel.unit_records (started) WHERE result <> 'done';
CREATE INDEX unit_records_serial ON skarvel.unit_records (lower(switch_serial)) WHERE switch_serial IS NOT NULL;
CREATE INDEX unit_records_address ON skarvel.unit_records (lower(replace(mac, '-', ':'))) WHERE mac IS NOT NULL;

CREATE TABLE skarvel.bench_status (
    bench       text PRIMARY KEY,
    procedure   text,
    stage       text,
    row_idx     bigint,
    watchdog    integer,
    port_state  text,
    status_text text,
    updated_at  timestamptz NOT NULL DEFAULT now(),
    switch_serial  text,
    switch_started timestamp
);
COMMENT ON COLUMN skarvel.bench_status.watchdog IS 'seconds left before the watchdog reports (0: it reported for the switch at hand); NULL: none running';
COMMENT ON COLUMN skarvel.bench_status.switch_started IS 'the switch at hand (the bench''s local time); NULL: none';

CREATE TABLE skarvel.roles (
    role text PRIMARY KEY,
    kind text NOT NULL CHECK (kind IN ('bench', 'viewer'))
);
COMMENT ON TABLE skarvel.roles IS 'the roles skarvel-pool grant set up: an upgrade gives them the rights of the new version';

-- The bench this session took the name of (bench_connect, holding the bench's lock): the only bench it may
-- act for; NULL when none. The proof is the secret the session was given then, with its server process; a
-- later session that takes the name gets a new one. Called by the bench's functions only (as their owner,
-- with their search path).
CREATE FUNCTION skarvel.session_bench() RETURNS text
LANGUAGE sql STABLE AS $f$
    SELECT b.name FROM skarvel.benches b
    WHERE b.session_token = encode(sha256(convert_to(current_setting('skarvel.session', true), 'UTF8')), 'hex')
      AND b.session_pid = pg_backend_pid()
$f$;

-- A switch serial number as the pool keeps it (called by the bench's functions, with their search path).
CREATE FUNCTION skarvel.cut_serial(p_serial text) RETURNS text
LANGUAGE sql IMMUTABLE AS $f$
    SELECT CASE WHEN p_serial IS NULL OR p_serial = '' THEN NULL
                WHEN char_length(p_serial) > 64 THEN left(p_serial, 63) || '…'
                ELSE p_serial END
$f$;

-- Takes the name for this session: 0, or the server process that holds it (-1: none found any more).
CREATE FUNCTION skarvel.bench_connect(p_name text) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_id integer;
    v_held text;
    v_holder integer;
    v_token text;
BEGIN
    IF p_name IS NULL OR char_length(p_name) NOT BETWEEN 1 AND 64 OR p_name ~ '[[:cntrl:]]' THEN
        RAISE EXCEPTION 'a bench name is 1 to 64 characters without control characters' USING ERRCODE = '22023';
    END IF;
    SELECT string_agg(b.name, ', ') INTO v_held
    FROM pg_locks l JOIN skarvel.benches b ON l.objid = b.id::oid
    WHERE l.locktype = 'advisory' AND l.granted AND l.pid = pg_backend_pid() AND l.objsubid = 2
      AND l.classid = 5466998::oid
      AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database());
    IF v_held IS NOT NULL AND v_held <> p_name THEN
        RAISE EXCEPTION 'this connection is the bench % already', v_held USING ERRCODE = 'SK002';
    END IF;
    INSERT INTO skarvel.benches (name) VALUES (p_name) ON CONFLICT (name) DO NOTHING;
    SELECT b.id INTO v_id FROM skarvel.benches b WHERE b.name = p_name;
    IF v_held = p_name OR pg_try_advisory_lock(5466998, v_id) THEN
        v_token := gen_random_uuid()::text;
        UPDATE skarvel.benches
        SET connected_at = now(), session_pid = pg_backend_pid(),
            session_token = encode(sha256(convert_to(v_token, 'UTF8')), 'hex')
        WHERE id = v_id;
        PERFORM set_config('skarvel.session', v_token, false);
        RETURN 0;
    END IF;
    SELECT l.pid INTO v_holder FROM pg_locks l
    WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 AND l.classid = 5466998::oid
      AND l.objid = v_id::oid
      AND l.database = (SELECT d.oid FROM pg_database d WHERE d.datname = current_database());
    RETURN coalesce(v_holder, -1);
END $f$;

-- The row for the switch at hand (serial number p_serial, NULL or '': unknown), in one transaction:
--   'sent'      this bench holds a row sent to a switch and not confirmed (mark: that switch and when);
--   'written'   a switch of this serial number holds a written row already (mark: that switch and when);
--   'ready'     a row claimed by this bench and bound to this switch: the row the list gives this serial
--               number, else the first free row in the list's order;
--   'notlisted' the list's rows name switches by serial number, and not this one (a row naming it that is
--               not free: o_idx, o_state, o_bench);
--   'exhausted' no free row; 'busy' the free rows are all being claimed by other benches right now.
CREATE FUNCTION skarvel.bench_claim(p_serial text, OUT o_answer text, OUT o_idx bigint, OUT o_serial text,
                                    OUT o_mac text, OUT o_mark_serial text, OUT o_mark_at double precision,
                                    OUT o_state text, OUT o_bench text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_bench text := skarvel.session_bench();
    v_serial text := skarvel.cut_serial(p_serial);
BEGIN
    IF v_bench IS NULL THEN
        RAISE EXCEPTION 'this connection holds no bench name' USING ERRCODE = 'SK001';
    END IF;
    -- This bench's row that was sent, else the switch's written row, else the row the list gives the switch.
    SELECT c.answer, m.idx, m.serial, m.mac, c.mark, extract(epoch FROM c.at), m.state, m.bench
    INTO o_answer, o_idx, o_serial, o_mac, o_mark_serial, o_mark_at, o_state, o_bench
    FROM (SELECT 1 AS rank, 'sent' AS answer, h.idx, h.sent_serial AS mark, h.sent_at AS at
          FROM skarvel.mac_rows h WHERE h.state = 'claimed' AND h.bench = v_bench
          UNION ALL
          (SELECT 2, 'written', w.idx, w.switch_serial, w.written_at FROM skarvel.mac_rows w
           WHERE v_serial IS NOT NULL AND w.state = 'written' AND lower(w.switch_serial) = lower(v_serial)
           ORDER BY w.written_at DESC, w.idx DESC LIMIT 1)
          UNION ALL
          SELECT 3, 'listed', l.idx, NULL, NULL FROM skarvel.mac_rows l
          WHERE v_serial IS NOT NULL AND l.state = 'free' AND lower(l.serial) = lower(v_serial)) c
    JOIN skarvel.mac_rows m ON m.idx = c.idx
    ORDER BY c.rank, c.idx LIMIT 1;
    IF o_answer IN ('sent', 'written') THEN
        RETURN;
    END IF;
    IF o_answer IS NULL AND v_serial IS NOT NULL
       AND EXISTS (SELECT 1 FROM skarvel.mac_rows m WHERE m.state = 'written' AND lower(m.serial) = lower(m.switch_serial)) THEN
        o_answer := 'notlisted';
        SELECT m.idx, m.serial, m.mac, m.state, m.bench INTO o_idx, o_serial, o_mac, o_state, o_bench
        FROM skarvel.mac_rows m WHERE lower(m.serial) = lower(v_serial) ORDER BY m.idx LIMIT 1;
        RETURN;
    END IF;
    -- The row the list gives the switch, else the first free one, claimed and bound in one statement; a row
    -- another bench is claiming at this moment is left to it.
    IF o_answer = 'listed' THEN
        UPDATE skarvel.mac_rows m
        SET state = 'claimed', bench = v_bench, claimed_at = now(), sent_serial = v_serial, sent_at = now()
        FROM (SELECT f.idx FROM skarvel.mac_rows f WHERE f.idx = o_idx AND f.state = 'free' FOR UPDATE SKIP LOCKED) c
        WHERE m.idx = c.idx
        RETURNING 'ready', m.idx, m.serial, m.mac, v_serial, extract(epoch FROM now()), m.state, m.bench
        INTO o_answer, o_idx, o_serial, o_mac, o_mark_serial, o_mark_at, o_state, o_bench;
    ELSE
        UPDATE skarvel.mac_rows m
        SET state = 'claimed', bench = v_bench, claimed_at = now(), sent_serial = v_serial, sent_at = now()
        FROM (SELECT f.idx FROM skarvel.mac_rows f WHERE f.state = 'free' ORDER BY f.idx LIMIT 1
              FOR UPDATE SKIP LOCKED) c
        WHERE m.idx = c.idx
        RETURNING 'ready', m.idx, m.serial, m.mac, v_serial, extract(epoch FROM now()), m.state, m.bench
        INTO o_answer, o_idx, o_serial, o_mac, o_mark_serial, o_mark_at, o_state, o_bench;
    END IF;
    IF FOUND THEN
        RETURN;
    END IF;
    o_idx := NULL; o_serial := NULL; o_mac := NULL; o_mark_serial := NULL; o_mark_at := NULL; o_state := NULL;
    o_bench := NULL;
    o_answer := CASE WHEN EXISTS (SELECT 1 FROM skarvel.mac_rows m WHERE m.state = 'free') THEN 'busy'
                     ELSE 'exhausted' END;
END $f$;

-- Row p_idx goes to the switch p_serial now: 'ready' when it is this bench's (claimed) and is now bound to
-- that switch; else 'stop' with the row's state and bench (o_state NULL: no such row), and nothing changes.
CREATE FUNCTION skarvel.bench_bind(p_idx bigint, p_serial text, OUT o_answer text, OUT o_idx bigint,
                                   OUT o_serial text, OUT o_mac text, OUT o_state text, OUT o_bench text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_bench text := skarvel.session_bench();
BEGIN
    IF v_bench IS NULL THEN
        RAISE EXCEPTION 'this connection holds no bench name' USING ERRCODE = 'SK001';
    END IF;
    UPDATE skarvel.mac_rows m SET sent_serial = skarvel.cut_serial(p_serial), sent_at = now()
    WHERE m.idx = p_idx AND m.state = 'claimed' AND m.bench = v_bench
    RETURNING 'ready', m.idx, m.serial, m.mac, m.state, m.bench
    INTO o_answer, o_idx, o_serial, o_mac, o_state, o_bench;
    IF FOUND THEN
        RETURN;
    END IF;
    o_answer := 'stop';
    o_idx := p_idx;
    SELECT m.serial, m.mac, m.state, m.bench INTO o_serial, o_mac, o_state, o_bench
    FROM skarvel.mac_rows m WHERE m.idx = p_idx;
END $f$;

-- The switch p_serial confirmed row p_idx: 'written' (a row this bench held or had in doubt, or one set free
-- by hand meanwhile: the switch holds its address all the same); 'again' when this bench had confirmed it
-- on that switch before; else 'conflict' with the row's state, bench and switch, and nothing changes.
CREATE FUNCTION skarvel.bench_confirm(p_idx bigint, p_serial text, OUT o_answer text, OUT o_state text,
                                      OUT o_bench text, OUT o_switch text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_bench text := skarvel.session_bench();
    v_serial text := skarvel.cut_serial(p_serial);
BEGIN
    IF v_bench IS NULL THEN
        RAISE EXCEPTION 'this connection holds no bench name' USING ERRCODE = 'SK001';
    END IF;
    UPDATE skarvel.mac_rows m
    SET state = 'written', bench = v_bench, written_at = now(), switch_serial = v_serial
    WHERE m.idx = p_idx AND (m.state = 'free' OR (m.state IN ('claimed', 'doubt') AND m.bench = v_bench))
    RETURNING 'written', m.state, m.bench, m.switch_serial INTO o_answer, o_state, o_bench, o_switch;
    IF FOUND THEN
        RETURN;
    END IF;
    SELECT m.state, m.bench, m.switch_serial INTO o_state, o_bench, o_switch FROM skarvel.mac_rows m WHERE m.idx = p_idx;
    o_answer := CASE WHEN o_state = 'written' AND o_bench = v_bench
                          AND (o_switch IS NULL OR v_serial IS NULL OR lower(o_switch) = lower(v_serial))
                     THEN 'again' ELSE 'conflict' END;
END $f$;

-- Row p_idx was sent to the switch p_sent_serial, which is gone without a confirmation (p_found is at the
-- prompt now): 'doubt' (the row goes to no switch and no bench; the switch and time it was sent to are
-- kept); 'again' when it was in doubt already; 'written' when it was confirmed meanwhile; else 'conflict'.
CREATE FUNCTION skarvel.bench_doubt(p_idx bigint, p_sent_serial text, p_found text, OUT o_answer text,
                                    OUT o_state text, OUT o_bench text)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_bench text := skarvel.session_bench();
BEGIN
    IF v_bench IS NULL THEN
        RAISE EXCEPTION 'this connection holds no bench name' USING ERRCODE = 'SK001';
    END IF;
    UPDATE skarvel.mac_rows m
    SET state = 'doubt', bench = v_bench, doubt_at = now(), doubt_found = skarvel.cut_serial(p_found),
        sent_serial = CASE WHEN m.sent_at IS NULL THEN skarvel.cut_serial(p_sent_serial) ELSE m.sent_serial END,
        sent_at = coalesce(m.sent_at, now())
    WHERE m.idx = p_idx AND (m.state = 'free' OR (m.state = 'claimed' AND m.bench = v_bench))
    RETURNING 'doubt', m.state, m.bench INTO o_answer, o_state, o_bench;
    IF FOUND THEN
        RETURN;
    END IF;
    SELECT m.state, m.bench INTO o_state, o_bench FROM skarvel.mac_rows m WHERE m.idx = p_idx;
    o_answer := CASE WHEN o_bench = v_bench AND o_state = 'doubt' THEN 'again'
                     WHEN o_bench = v_bench AND o_state = 'written' THEN 'written'
                     ELSE 'conflict' END;
END $f$;

-- A unit record of this bench (true: new; false: the bench had reported it). The serial number is bounded
-- as everywhere; the session log's part is kept to its last 1 MB, marked as cut.
CREATE FUNCTION skarvel.bench_report_unit(p_unit_id text, p_port integer, p_procedure text, p_started timestamp,
                                          p_ended timestamp, p_row bigint, p_mac text, p_switch_serial text,
                                          p_result text, p_session_log text, p_session_text text)
RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_bench text := skarvel.session_bench();
    v_text text := p_session_text;
    v_cut boolean := false;
BEGIN
    IF v_bench IS NULL THEN
        RAISE EXCEPTION 'this connection holds no bench name' USING ERRCODE = 'SK001';
    END IF;
    IF char_length(p_unit_id) > 100 OR char_length(p_mac) > 64 THEN
        RAISE EXCEPTION 'a unit record''s id or address is too long' USING ERRCODE = '22001';
    END IF;
    WHILE octet_length(v_text) > 1048576 LOOP
        v_text := right(v_text, char_length(v_text) - (octet_length(v_text) - 1048576));
        v_cut := true;
    END LOOP;
    INSERT INTO skarvel.unit_records (unit_id, bench, port, procedure, started, ended, row_idx, mac, switch_serial,
                                      result, session_log, session_text, session_text_cut)
    VALUES (p_unit_id, v_bench, p_port, p_procedure, p_started, p_ended, p_row, p_mac,
            skarvel.cut_serial(p_switch_serial), p_result, left(p_session_log, 4000), v_text, v_cut)
    ON CONFLICT (bench, unit_id) DO NOTHING;
    RETURN FOUND;
END $f$;

-- What this bench's status line says now, and the switch at hand (serial number, when it came; NULL: none).
CREATE FUNCTION skarvel.bench_report_status(p_procedure text, p_stage text, p_row bigint, p_watchdog integer,
                                            p_port_state text, p_text text, p_switch_serial text,
                                            p_switch_started timestamp)
RETURNS void
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_bench text := skarvel.session_bench();
BEGIN
    IF v_bench IS NULL THEN
        RAISE EXCEPTION 'this connection holds no bench name' USING ERRCODE = 'SK001';
    END IF;
    INSERT INTO skarvel.bench_status AS s (bench, procedure, stage, row_idx, watchdog, port_state, status_text,
                                           updated_at, switch_serial, switch_started)
    VALUES (v_bench, left(p_procedure, 64), left(p_stage, 200), p_row, p_watchdog, left(p_port_state, 200),
            left(p_text, 2000), now(), skarvel.cut_serial(p_switch_serial), p_switch_started)
    ON CONFLICT (bench) DO UPDATE
    SET procedure = EXCLUDED.procedure, stage = EXCLUDED.stage, row_idx = EXCLUDED.row_idx,
        watchdog = EXCLUDED.watchdog, port_state = EXCLUDED.port_state, status_text = EXCLUDED.status_text,
        updated_at = EXCLUDED.updated_at, switch_serial = EXCLUDED.switch_serial,
        switch_started = EXCLUDED.switch_started;
END $f$;

-- The rights of a role of the given kind, and no others in the pool (the administrator's tool only).
CREATE FUNCTION skarvel.apply_grants(p_role text, p_kind text) RETURNS void
LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $f$
DECLARE
    v_function text;
BEGIN
    EXECUTE format('REVOKE ALL ON ALL TABLES IN SCHEMA skarvel FROM %I', p_role);
    EXECUTE format('REVOKE ALL ON ALL SEQUENCES IN SCHEMA skarvel FROM %I', p_role);
    EXECUTE format('REVOKE ALL ON ALL FUNCTIONS IN SCHEMA skarvel FROM %I', p_role);
    EXECUTE format('REVOKE ALL ON SCHEMA skarvel FROM %I', p_role);
    EXECUTE format('GRANT USAGE ON SCHEMA skarvel TO %I', p_role);
    EXECUTE format('GRANT SELECT ON skarvel.schema_version TO %I', p_role);
    IF p_kind = 'bench' THEN
        FOREACH v_function IN ARRAY ARRAY[
            'skarvel.bench_connect(text)', 'skarvel.bench_claim(text)', 'skarvel.bench_bind(bigint, text)',
            'skarvel.bench_confirm(bigint, text)', 'skarvel.bench_doubt(bigint, text, text)',
            'skarvel.bench_report_unit(text, integer, text, timestamp, timestamp, bigint, text, text, text, text, text)',
            'skarvel.bench_report_status(text, text, bigint, integer, text, text, text, timestamp)'] LOOP
            EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO %I', v_function, p_role);
        END LOOP;
    ELSIF p_kind = 'viewer' THEN
        EXECUTE format('GRANT SELECT ON skarvel.mac_rows, skarvel.unit_records, skarvel.bench_status TO %I',
                       p_role);
        EXECUTE format('GRANT SELECT (id, name, connected_at) ON skarvel.benches TO %I', p_role);
    ELSE
        RAISE EXCEPTION 'no such kind of role: %', p_kind USING ERRCODE = '22023';
    END IF;
    INSERT INTO skarvel.roles (role, kind) VALUES (p_role, p_kind)
    ON CONFLICT (role) DO UPDATE SET kind = EXCLUDED.kind;
END $f$;

-- Only the functions granted by name may be run by anyone but the administrator.
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA skarvel FROM PUBLIC;
REVOKE ALL ON ALL TABLES IN SCHEMA skarvel FROM PUBLIC;
REVOKE ALL ON ALL SEQUENCES IN SCHEMA skarvel FROM PUBLIC;

-- The roles that were given direct rights on the rows before this version (the old set-up's benches) are
-- bench roles from now on; the upgrade then gives them exactly a bench's rights.
INSERT INTO skarvel.roles (role, kind)
SELECT DISTINCT r.rolname, 'bench'
FROM pg_class c, aclexplode(c.relacl) a, pg_roles r
WHERE c.oid = 'skarvel.mac_rows'::regclass AND a.grantee = r.oid AND a.grantee <> c.relowner
  AND a.privilege_type IN ('INSERT', 'UPDATE', 'DELETE')
ON CONFLICT (role) DO NOTHING;
)sql",
};

} // namespace

// Gives 0 for a database without the pool: to_regclass returns NULL for a missing table, so the
// comparison's text is "f" rather than PostgreSQL's "t". The version table is queried only when it
// exists, so no error is raised on an empty database.
int schemaVersion(PgConn &db) {
    const PgRows exists = db.exec("SELECT to_regclass('skarvel.schema_version') IS NOT NULL");
    if (exists.text(0, 0) != "t")
        return 0;
    const PgRows v = db.exec("SELECT max(version) FROM skarvel.schema_version");
    // max() over an empty table returns one NULL row, so an empty or NULL result also reads as 0,
    // the same as no pool.
    return v.rows() == 0 || v.null(0, 0) ? 0 : static_cast<int>(v.number(0, 0));
}

// The scripts write this number literally. bench_connect takes the session-level lock
// pg_try_advisory_lock(5466998, bench id), held until that connection closes, and finds holders in
// pg_locks, where a two-integer advisory key appears as classid = first key, objid = second,
// objsubid = 2. The constant and the SQL text must therefore change together.
static_assert(kBenchLocks == 5466998, "the pool's functions name the bench locks by number");
// cut_serial in the scripts keeps a serial up to 64 characters and cuts a longer one to 63 plus
// "…". This is the same bound storedSerial applies on the program's side, so a serial cut on
// either side compares equal on the server.
static_assert(kSerialMax == 64, "the pool's functions bound serial numbers to 64 characters");

// Returns the version found before any step ran and never goes past kSchemaVersion. E.g. found 1,
// target 3: step 2 and step 3 run, each committed alone, so a failure in step 3 leaves a working
// version 2. With target at or below the found version nothing changes, and the found version is
// still returned.
int upgradeSchema(PgConn &db, int target) {
    db.exec("BEGIN");
    try {
        // pg_advisory_xact_lock is released at COMMIT or ROLLBACK, so it needs the BEGIN before
        // it. It makes this read wait for any upgrade or grant another tool has in progress under
        // the same lock.
        db.exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::to_string(kAdminLocks)});
        const int found = schemaVersion(db);
        // Only the read is committed here; each step below takes the lock anew, so nothing holds
        // the lock between steps.
        db.exec("COMMIT");
        // The version is checked again under the lock before each step. So two tools upgrading at
        // once apply each step only once, and the one that finds the step done moves on.
        for (int v = found + 1; v <= target && v <= kSchemaVersion; ++v) {
            db.exec("BEGIN");
            db.exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::to_string(kAdminLocks)});
            // A version other than v-1 means another session applied this step, or more, after the
            // first read. The step is skipped, and the following iterations skip likewise until
            // the version matches.
            if (schemaVersion(db) != v - 1) { // someone else upgraded meanwhile
                db.exec("ROLLBACK");
                continue;
            }
            // The step's statements run inside the open transaction, so the version update below
            // commits with them, and an error in any statement leaves nothing of the step after
            // the catch's ROLLBACK. Steps depend on each other's objects: step 3 alters tables of
            // steps 1 and 2 and drops their check constraints by the names PostgreSQL generated
            // (table_column_check). They must therefore run strictly in order, on a schema built
            // only by the earlier steps.
            db.script(kSteps[static_cast<std::size_t>(v - 1)]);
            // Step 1 inserts the single row with 0, so this UPDATE moves that one row.
            // schemaVersion reads max() all the same.
            db.exec("UPDATE skarvel.schema_version SET version = $1::int", {std::to_string(v)});
            db.exec("COMMIT");
        }
        // Every role set up for the pool gets the rights of this version (new functions among them).
        if (found < kSchemaVersion && target >= kSchemaVersion && kSchemaVersion >= 3) {
            db.exec("BEGIN");
            db.exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::to_string(kAdminLocks)});
            // Roles recorded but since dropped from the server are skipped, since granting to them
            // would fail. apply_grants first revokes every right the role has in the schema, so
            // each role ends with exactly its kind's rights for this version, e.g. a bench role
            // gains EXECUTE on functions a new step added. ORDER BY fixes the order in which roles
            // are handled.
            db.exec(R"sql(
SELECT skarvel.apply_grants(r.role, r.kind) FROM skarvel.roles r
WHERE EXISTS (SELECT 1 FROM pg_roles p WHERE p.rolname = r.role) ORDER BY r.role)sql");
            db.exec("COMMIT");
        }
        // The caller compares this with the target or with kSchemaVersion to learn whether
        // anything was applied.
        return found;
    } catch (const PgError &) {
        // On a server error, any transaction still open is rolled back while the connection
        // stands. An error from that ROLLBACK itself is dropped, so the original error is the one
        // rethrown. Steps already committed stay, and the schema is left at the last completed
        // version.
        if (db.isOpen()) {
            try {
                db.exec("ROLLBACK");
            } catch (const PgError &) {
            }
        }
        throw;
    }
}

// Sets a role's rights to exactly those of its kind and records or updates its kind in
// skarvel.roles. This runs in one transaction under the administrators' lock, so it neither
// interleaves with an upgrade nor leaves the role half revoked if apply_grants fails.
void grantRole(PgConn &db, const std::string &role, RoleKind kind) {
    db.exec("BEGIN");
    try {
        db.exec("SELECT pg_advisory_xact_lock($1::int, 0)", {std::to_string(kAdminLocks)});
        db.exec("SELECT skarvel.apply_grants($1, $2)", {role, kind == RoleKind::Bench ? "bench" : "viewer"});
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
}

// Lists every role in skarvel.roles, in name order, including roles since dropped from the server;
// upgradeSchema skips those when it reapplies rights. Reading the table needs the schema at
// version 3 or later.
std::vector<std::pair<std::string, RoleKind>> grantedRoles(PgConn &db) {
    std::vector<std::pair<std::string, RoleKind>> roles;
    const PgRows r = db.exec("SELECT role, kind FROM skarvel.roles ORDER BY role");
    // Any kind other than "bench" reads as Viewer; the table's check admits only "bench" and
    // "viewer".
    for (int i = 0; i < r.rows(); ++i)
        roles.emplace_back(r.text(i, 0), r.text(i, 1) == "bench" ? RoleKind::Bench : RoleKind::Viewer);
    return roles;
}

// Empty means the server's version matches exactly; both an older and a newer pool give a message.
// E.g. a server at version 0 gets the create hint, a lower nonzero one the upgrade hint, and a
// higher one is told to use a newer program.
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
