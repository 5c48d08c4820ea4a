// The rights of the pool's roles, as `skarvel-pool grant` sets them up: a bench role does only what a bench
// does, through the pool's functions and only for the bench name its connection holds; a viewer only reads.
// Every table of the pool is tried, and the import.
#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>

namespace {

using namespace pooltest;
using ports::ClaimState;

// Reads the table names of the skarvel schema from the catalog, sorted by name, so every run
// builds the same list of statements; the connection uses `db` as given, without a user of its
// own.
std::vector<std::string> poolTables(const std::string &db) {
    pool::PgConn c;
    c.open(db, {});
    const auto r = c.exec("SELECT tablename FROM pg_tables WHERE schemaname = 'skarvel' ORDER BY tablename");
    std::vector<std::string> tables;
    for (int i = 0; i < r.rows(); ++i)
        tables.push_back(r.text(i, 0));
    return tables;
}

// Each direct change of each table: an insert, an update of its first column, a delete, a truncation.
std::vector<std::string> directChanges(const std::string &db) {
    std::vector<std::string> changes;
    pool::PgConn c;
    c.open(db, {});
    for (const auto &t : poolTables(db)) {
        // Looks up each table's column number 1 in pg_attribute. The `$1::regclass` cast resolves
        // the schema-qualified name, and `text(0, 0)` assumes the table has such a column.
        const auto first =
            c.exec("SELECT attname FROM pg_attribute WHERE attrelid = $1::regclass AND attnum = 1",
                   {"skarvel." + t});
        const std::string column = first.text(0, 0);
        // DEFAULT VALUES needs no knowledge of the columns. Only the refusal for rights is looked
        // for, and PostgreSQL checks table rights before it builds or checks the row.
        changes.push_back("INSERT INTO skarvel." + t + " DEFAULT VALUES");
        // Setting the first column to itself would leave the data as it is if it ran, but it still
        // needs the UPDATE right on that column.
        changes.push_back("UPDATE skarvel." + t + " SET " + column + " = " + column);
        changes.push_back("DELETE FROM skarvel." + t);
        changes.push_back("TRUNCATE skarvel." + t);
    }
    return changes;
}

// The statement is refused for want of a right.
::testing::AssertionResult refused(pool::PgConn &c, const std::string &sql) {
    try {
        c.exec(sql);
    } catch (const pool::PgError &e) {
        // 42501 is PostgreSQL's insufficient_privilege. Any other error, such as a syntax or
        // constraint error, counts as a failure, so a statement that fails for another reason does
        // not pass as refused.
        if (e.sqlstate() == "42501")
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << sql << ": refused, but with " << e.sqlstate() << " " << e.what();
    }
    // exec returned without throwing, so the statement ran on the database.
    return ::testing::AssertionFailure() << sql << ": done";
}

// Gives the role direct SELECT, INSERT and UPDATE on every table and USAGE on every sequence, but
// neither DELETE nor TRUNCATE. The grant and upgrade commands must take these rights away.
void oldSetUpsGrants(const std::string &db, const std::string &role) {
    pool::PgConn admin;
    admin.open(db, {});
    admin.script("GRANT USAGE ON SCHEMA skarvel TO " + role + ";" +
                 "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA skarvel TO " + role + ";" +
                 "GRANT USAGE ON ALL SEQUENCES IN SCHEMA skarvel TO " + role + ";");
}

TEST(PoolRoles, ABenchRoleIsRefusedEveryDirectChangeAndTheImportAndActsOnlyForItsOwnName) {
    const auto db = freshPool();
    importRows(db, 0, 4);
    createRole("bench_r");
    oldSetUpsGrants(db, "bench_r"); // what the pool's first set-up gave a bench: taken away by grant
    // Run with `db` alone, the administrator's connection; it must succeed even though the role
    // already holds the old direct rights.
    const auto granted = tool({"--db", db, "grant", "bench_r"});
    ASSERT_EQ(granted.code, 0) << granted.err;
    EXPECT_TRUE(has(granted.out, "已把角色 bench_r 设为工位角色")) << granted.out;

    // bench-b stays connected for the whole test and holds row 0 for SW-B; the checks further down
    // must find it unchanged.
    Bench other(db, "bench-b");
    const auto held = other.claimFor(u"SW-B");
    ASSERT_EQ(held.state, ClaimState::Ready);

    pool::PgConn bench;
    bench.open(db + " user=bench_r", {});
    // The bench functions take this connection's name from here on; an answer of 0 means the name
    // was taken.
    ASSERT_EQ(bench.exec("SELECT skarvel.bench_connect('bench-x')").number(0, 0), 0);
    auto changes = directChanges(db);
    // At least 6 tables, each with its 4 statements.
    ASSERT_GE(changes.size(), 6u * 4);
    // Adds reads of tables a bench must not see, calls of administration functions, use of a
    // sequence and new objects in the schema. The CREATE FUNCTION would add an integer overload
    // beside the pool's own bench_claim.
    changes.insert(changes.end(),
                   {"SELECT * FROM skarvel.mac_rows", "SELECT * FROM skarvel.roles",
                    "SELECT skarvel.apply_grants('bench_r', 'viewer')", "SELECT skarvel.session_bench()",
                    "SELECT nextval('skarvel.unit_records_id_seq')", "CREATE TABLE skarvel.mine (x integer)",
                    "CREATE FUNCTION skarvel.bench_claim(p integer) RETURNS integer "
                    "LANGUAGE sql AS 'SELECT 1'"});
    for (const auto &sql : changes)
        EXPECT_TRUE(refused(bench, sql));
    try {
        // The import on a bench's connection must fail for rights alone, not because of the list.
        pool::importList(bench, legacy::fromUtf8(listText(100, 2)));
        ADD_FAILURE() << "a bench imported a list";
    } catch (const pool::PgError &e) {
        EXPECT_EQ(e.sqlstate(), "42501") << e.what();
    }
    EXPECT_EQ(pool::schemaVersion(bench), pool::kSchemaVersion); // the one thing it reads
    fakes::TempFolder dir;
    dir.write("list.txt", listText(200, 2));
    // Each administrative command run through the tool as bench_r must fail, either with the
    // tool's own refusal for a bench role or with the server's permission error.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"import", (dir.path() / "list.txt").string()},
          {"release", "--force", "0"},
          {"spoil", "1"},
          {"grant", "bench_r"}}) {
        auto args = command;
        args.insert(args.begin(), {"--db", db + " user=bench_r"});
        const auto r = tool(args);
        EXPECT_NE(r.code, 0) << command[0];
        EXPECT_TRUE(has(r.err, "工位角色只能做工位的事") || has(r.err, "permission denied")) << r.err;
    }

    // The functions act for this connection's name only: another bench's row is left as it is.
    pool::PgConn nameless;
    nameless.open(db + " user=bench_r", {});
    // Nonzero: the name bench-b is held by `other`'s connection, so this connection is left with
    // no bench name.
    EXPECT_NE(nameless.exec("SELECT skarvel.bench_connect('bench-b')").number(0, 0), 0);
    try {
        nameless.exec("SELECT * FROM skarvel.bench_claim('SW-B')");
        ADD_FAILURE() << "a connection without a bench name claimed";
    } catch (const pool::PgError &e) {
        // SK001 is the pool's own SQLSTATE, raised here because this connection has no name.
        EXPECT_EQ(e.sqlstate(), "SK001") << e.what();
    }
    // bench-x acts on row 0, which bench-b holds. Confirm and doubt answer conflict, bind answers
    // stop, and the row stays as bench-b claimed it.
    EXPECT_EQ(bench.exec("SELECT o_answer FROM skarvel.bench_confirm(0, 'SW-X')").text(0, 0), "conflict");
    EXPECT_EQ(bench.exec("SELECT o_answer FROM skarvel.bench_bind(0, 'SW-X')").text(0, 0), "stop");
    EXPECT_EQ(bench.exec("SELECT o_answer FROM skarvel.bench_doubt(0, 'SW-X', 'SW-Y')").text(0, 0),
              "conflict");
    EXPECT_EQ(countRows(db, "idx = 0 AND state = 'claimed' AND bench = 'bench-b' AND sent_serial = 'SW-B'"),
              1);
    // The call passes no bench name; the record's bench comes from the session, which holds
    // bench-x.
    bench.exec(
        "SELECT skarvel.bench_report_unit('u1', 1, 'mac', '2026-12-13 09:00', '2026-12-13 09:01', NULL, "
        "NULL, NULL, 'done', NULL, NULL)");
    EXPECT_EQ(queryValue(db, "SELECT bench FROM skarvel.unit_records"), "bench-x");
    // 4 rows minus bench-b's row 0 leaves 3 free, so none of the refused calls took a row.
    EXPECT_EQ(countRows(db, "state = 'free'"), 3);

    // And a bench on this role does its whole work.
    Bench c(db + " user=bench_r", "bench-c");
    const auto row = c.claimFor(u"SW-C");
    ASSERT_EQ(row.state, ClaimState::Ready) << fakes::u8(row.message);
    c.confirmWritten(row.row, u"SW-C");
    // Waits until every message the bench queued for the pool has been delivered, so the row state
    // below is final.
    ASSERT_TRUE(c.waitUntil([&] { return c.pool->undelivered() == 0; }));
    EXPECT_EQ(rowState(db, row.row.index), std::make_pair(std::string("written"), std::string("bench-c")));
}

TEST(PoolRoles, AViewerOnlyReads) {
    const auto db = freshPool();
    importRows(db, 0, 2);
    createRole("viewer_r");
    const auto granted = tool({"--db", db, "grant", "--viewer", "viewer_r"});
    ASSERT_EQ(granted.code, 0) << granted.err;
    EXPECT_TRUE(has(granted.out, "只读角色")) << granted.out;

    pool::PgConn viewer;
    viewer.open(db + " user=viewer_r", {});
    // Every table except benches is readable as a whole.
    for (const char *table : {"mac_rows", "unit_records", "bench_status", "schema_version"})
        EXPECT_NO_THROW(viewer.exec(std::string("SELECT count(*) FROM skarvel.") + table)) << table;
    // benches can be read only through named columns, because the grant leaves out session_token.
    EXPECT_NO_THROW(viewer.exec("SELECT id, name, connected_at FROM skarvel.benches"));
    // Not the proof a bench's session holds its name by.
    EXPECT_TRUE(refused(viewer, "SELECT session_token FROM skarvel.benches"));
    for (const auto &sql : directChanges(db))
        EXPECT_TRUE(refused(viewer, sql));
    // A viewer may not take a bench name.
    EXPECT_TRUE(refused(viewer, "SELECT skarvel.bench_connect('bench-v')"));
}

TEST(PoolRoles, GrantTakesOnlyARoleThatRightsCanHold) {
    const auto db = freshPool();
    createRole("owner_member");
    {
        pool::PgConn admin;
        admin.open(db, {});
        // owner_member is not a superuser itself; it gains the pool administrator's rights through
        // membership, and grant must refuse it for that.
        admin.exec("GRANT postgres TO owner_member");
    }
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    // Code 1 marks a role that cannot hold the rights, and code 2 a mistake on the command line.
    // The last case checks that --viewer belongs to grant alone.
    const std::vector<Case> cases = {
        {{"grant", "no_such_role"}, 1, "数据库中没有角色 no_such_role"},
        {{"grant", "postgres"}, 1, "是超级用户"},
        {{"grant", "owner_member"}, 1, "是MAC池的管理员"},
        {{"grant"}, 2, "缺少参数"},
        {{"grant", "--force", "x"}, 2, "没有选项 --force"},
        {{"release", "--viewer", "1"}, 2, "没有选项 --viewer"},
    };
    for (const auto &c : cases) {
        auto args = c.args;
        args.insert(args.begin(), {"--db", db});
        const auto r = tool(args);
        EXPECT_EQ(r.code, c.code) << c.says;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
    }
}

// A pool set up the old way (direct rights on its tables for the bench role), upgraded: the bench role keeps
// working, with a bench's rights only.
TEST(PoolRoles, AnUpgradeGivesTheOldSetUpsBenchRoleABenchsRightsOnly) {
    const auto db = server().createDatabase("rolesolder");
    {
        pool::PgConn admin;
        admin.open(db, {});
        // Builds the schema only up to version 2, the set-up in which benches had direct rights on
        // the tables.
        pool::upgradeSchema(admin, 2);
        ASSERT_TRUE(pool::importList(admin, legacy::fromUtf8(listText(0, 2))).problems.empty());
    }
    createRole("bench_old");
    oldSetUpsGrants(db, "bench_old");
    // The upgrade finds bench_old among the bench roles and grants it the current version's
    // rights.
    const auto up = tool({"--db", db, "upgrade"});
    ASSERT_EQ(up.code, 0) << up.err;
    EXPECT_TRUE(
        has(up.out, "工位角色 bench_old 已得到第 " + std::to_string(pool::kSchemaVersion) + " 版的权限"))
        << up.out;

    pool::PgConn bench;
    bench.open(db + " user=bench_old", {});
    for (const auto &sql : directChanges(db))
        EXPECT_TRUE(refused(bench, sql));
    // After the upgrade, the old role still claims through the pool's functions.
    Bench b(db + " user=bench_old", "bench-o");
    EXPECT_EQ(b.claimFor(u"SW-1").state, ClaimState::Ready);
}

} // namespace
