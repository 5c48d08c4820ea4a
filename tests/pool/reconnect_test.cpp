// The server is the truth across a lost connection: a row held before it is sent again only when the server
// still holds it as this bench's. And a server that is there but cannot serve the bench now (a locked table,
// a refused permission) is told as such, on the connection the bench has.
#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>

namespace {

using namespace pooltest;
using ports::ClaimState;

enum class Lost { Terminated, ServerRestarted };
enum class Meanwhile { Nothing, Released, ReleasedAndWrittenElsewhere, Spoiled };

struct ReconnectCase {
    const char *name;
    Lost lost;
    Meanwhile meanwhile;
    std::u16string says; // why the row is no longer this bench's
    long long next;      // the row the next switch gets, on the server's word
};

class RowHeldAcrossALostConnection : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(RowHeldAcrossALostConnection, IsSentAgainOnlyWhileTheServerHoldsItAsThisBenchs) {
    const auto &c = GetParam();
    const auto db = freshPool();
    importRows(db, 0, 5);
    Bench a(db, "bench-a");
    const auto held = a.claimFor(u"SW-1");
    ASSERT_EQ(held.state, ClaimState::Ready);
    const int before = benchBackend(db, "bench-a");
    ASSERT_NE(before, 0);

    if (c.lost == Lost::Terminated) {
        queryValue(db, "SELECT pg_terminate_backend(" + std::to_string(before) + ")");
    } else {
        struct StartAgain {
            ~StartAgain() {
                if (!server().running())
                    server().start();
            }
        } startAgain;
        server().stop("immediate");
        server().start();
    }
    ASSERT_TRUE(a.waitUntil([&] {
        const int now = benchBackend(db, "bench-a");
        return now != 0 && now != before && a.pool->connected();
    }));

    // What the administrator did meanwhile, to the row the bench still has in hand.
    pool::PgConn admin;
    admin.open(db, {});
    pool::ChangeOptions byHand;
    byHand.force = true;
    byHand.evenIfConnected = true;
    std::unique_ptr<Bench> b;
    switch (c.meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Released:
        ASSERT_TRUE(pool::releaseRow(admin, held.row.index, byHand).done);
        break;
    case Meanwhile::ReleasedAndWrittenElsewhere: {
        ASSERT_TRUE(pool::releaseRow(admin, held.row.index, byHand).done);
        b = std::make_unique<Bench>(db, "bench-b");
        const auto taken = b->claimFor(u"SW-9");
        ASSERT_EQ(taken.row.index, held.row.index);
        b->confirmWritten(taken.row, u"SW-9");
        ASSERT_TRUE(b->waitUntil([&] { return b->pool->undelivered() == 0; }));
        break;
    }
    case Meanwhile::Spoiled:
        ASSERT_TRUE(pool::spoilRow(admin, held.row.index, byHand).done);
        break;
    }

    // The same switch again: the row goes out only on the server's word, given now.
    const auto again = a.bindAnswer(held.row, u"SW-1");
    const auto next = a.claimFor(u"SW-2");
    if (c.meanwhile == Meanwhile::Nothing) {
        EXPECT_EQ(again.state, ClaimState::Ready);
        EXPECT_EQ(again.row, held.row);
        EXPECT_EQ(next.state, ClaimState::Sent);
        EXPECT_EQ(next.row, held.row);
        return;
    }
    EXPECT_EQ(again.state, ClaimState::Stop);
    for (const std::u16string &part :
         {std::u16string(u"不属于本工位"), listMac(static_cast<int>(held.row.index)), c.says})
        EXPECT_NE(again.message.find(part), std::u16string::npos) << fakes::u8(again.message);
    ASSERT_EQ(next.state, ClaimState::Ready);
    EXPECT_EQ(next.row.index, c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowHeldAcrossALostConnection,
    ::testing::Values(
        ReconnectCase{"TerminatedNothingChanged", Lost::Terminated, Meanwhile::Nothing, {}, 0},
        // Set free by hand, the row is the first free one again: the next switch may get it, from the server.
        ReconnectCase{"TerminatedReleased", Lost::Terminated, Meanwhile::Released, u"放回空闲", 0},
        ReconnectCase{"TerminatedWrittenElsewhere", Lost::Terminated, Meanwhile::ReleasedAndWrittenElsewhere,
                      u"已由工位 bench-b 写入", 1},
        ReconnectCase{"TerminatedSpoiled", Lost::Terminated, Meanwhile::Spoiled, u"已作废", 1},
        ReconnectCase{"ServerRestartedNothingChanged", Lost::ServerRestarted, Meanwhile::Nothing, {}, 0},
        ReconnectCase{"ServerRestartedWrittenElsewhere", Lost::ServerRestarted,
                      Meanwhile::ReleasedAndWrittenElsewhere, u"已由工位 bench-b 写入", 1}),
    [](const auto &c) { return std::string(c.param.name); });

// Statements the server ended without success so far (it counts them a little after they end).
long long rollbacks(const std::string &db) {
    return std::stoll(
        queryValue(db, "SELECT xact_rollback FROM pg_stat_database WHERE datname = current_database()"));
}

// The administrator holds a table lock longer than the bench waits for an answer: the bench says the server
// has a table locked (not that another bench uses its name), keeps its connection, and goes on when the lock
// is gone.
TEST(MacPoolTrouble, ATableLockedLongerThanTheBenchWaitsIsToldAsSuch) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    auto options = Bench::quick();
    options.timeout = 1000ms;
    Bench a(db, "bench-a", options);
    const auto first = a.claimFor(u"SW-1");
    ASSERT_EQ(first.state, ClaimState::Ready);
    const int pid = benchBackend(db, "bench-a");

    pool::PgConn admin;
    admin.open(db, {});
    admin.exec("BEGIN");
    admin.exec("LOCK TABLE skarvel.mac_rows IN ACCESS EXCLUSIVE MODE");
    a.confirmWritten(first.row, u"SW-1");
    const auto locked = a.claimFor(u"SW-2");
    ASSERT_EQ(locked.state, ClaimState::Unavailable);
    EXPECT_NE(locked.message.find(u"有表被锁住"), std::u16string::npos) << fakes::u8(locked.message);
    // The bench tries again, several times longer than it waits, and never takes the lock for a twin of
    // itself.
    const long long tried = rollbacks(db);
    ASSERT_TRUE(a.waitUntil([&] { return rollbacks(db) >= tried + 3; }));
    const std::u16string still = a.pool->claim(u"SW-2").message;
    EXPECT_NE(still.find(u"有表被锁住"), std::u16string::npos) << fakes::u8(still);
    EXPECT_EQ(still.find(u"同一名称"), std::u16string::npos) << fakes::u8(still);
    EXPECT_EQ(benchBackend(db, "bench-a"), pid);

    admin.exec("ROLLBACK");
    ports::Claim after;
    EXPECT_TRUE(a.waitUntil([&] { return (after = a.pool->claim(u"SW-2")).state == ClaimState::Ready; }))
        << fakes::u8(after.message);
    EXPECT_EQ(after.row.index, 1);
    EXPECT_EQ(rowState(db, 0).first, "written");
    EXPECT_EQ(a.pool->trouble(), u"");
    EXPECT_EQ(benchBackend(db, "bench-a"), pid);
}

ports::UnitRecord record(const std::u16string &id) {
    ports::UnitRecord r;
    r.id = id;
    r.port = 1;
    r.procedure = ports::UnitProcedure::Mac;
    r.started = u"2026-12-13 09:00:01";
    r.ended = u"2026-12-13 09:00:45";
    r.result = ports::UnitResult::Done;
    return r;
}

// A role without the rights a bench needs: told as a permission problem naming what was refused, on one
// connection (no reconnecting in a loop); unit records wait in the bench until the server takes them.
TEST(MacPoolTrouble, ARefusedPermissionIsToldAsSuchAndRecordsWait) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    createRole("bench_noright");
    Bench a(db + " user=bench_noright", "bench-a");
    a.pool->add(record(u"r1"));
    const auto refused = a.claimFor(u"SW-1");
    ASSERT_EQ(refused.state, ClaimState::Unavailable);
    for (const std::u16string part :
         {u"权限", u"permission denied for schema skarvel", u"skarvel-pool grant"})
        EXPECT_NE(refused.message.find(part), std::u16string::npos) << fakes::u8(refused.message);
    const int pid = benchBackend(db, "bench-a");
    ASSERT_NE(pid, 0);
    const long long tried = rollbacks(db);
    ASSERT_TRUE(a.waitUntil([&] { return rollbacks(db) >= tried + 3; }));
    EXPECT_EQ(benchBackend(db, "bench-a"), pid);
    EXPECT_EQ(a.pool->undeliveredRecords(), 1u);

    pool::PgConn admin;
    admin.open(db, {});
    pool::grantRole(admin, "bench_noright", pool::RoleKind::Bench);
    EXPECT_TRUE(a.waitUntil([&] { return a.pool->claim(u"SW-1").state == ClaimState::Ready; }));
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undeliveredRecords() == 0; }));
    EXPECT_EQ(queryValue(db, "SELECT bench FROM skarvel.unit_records WHERE unit_id = 'r1'"), "bench-a");

    // Records refused alone wait, named by what was refused, and hold up no row.
    admin.exec(
        "REVOKE EXECUTE ON FUNCTION skarvel.bench_report_unit(text, integer, text, timestamp, timestamp, "
        "bigint, text, text, text, text, text) FROM bench_noright");
    a.pool->add(record(u"r2"));
    ASSERT_TRUE(
        a.waitUntil([&] { return a.pool->trouble().find(u"bench_report_unit") != std::u16string::npos; }));
    EXPECT_NE(a.pool->trouble().find(u"权限"), std::u16string::npos);
    EXPECT_EQ(a.claimFor(u"SW-1").state, ClaimState::Sent);
    EXPECT_EQ(a.pool->undeliveredRecords(), 1u);
    pool::grantRole(admin, "bench_noright", pool::RoleKind::Bench);
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undeliveredRecords() == 0; }));
    EXPECT_EQ(a.pool->trouble(), u"");
    EXPECT_EQ(benchBackend(db, "bench-a"), pid);
}

} // namespace
