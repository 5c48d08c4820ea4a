// The pool's rules against a real server: claim, confirm, take-back after a restart, one name per bench, the
// server going away and coming back, rows changed by hand.
#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"

#include <gtest/gtest.h>

namespace {

using namespace pooltest;
using ports::ClaimState;

TEST(MacPool, ClaimsTheFirstFreeRowAndConfirmingWritesItAndClaimsTheNext) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    Bench bench(db, "bench-a");

    const auto first = bench.claimAnswer();
    ASSERT_EQ(first.state, ClaimState::Ready);
    EXPECT_EQ(first.row, (ports::PoolRow{0, u"sn0", listMac(0)}));
    EXPECT_EQ(rowState(db, 0), std::make_pair(std::string("claimed"), std::string("bench-a")));
    // Asked again, the same row: a claim is held until confirmed.
    EXPECT_EQ(bench.pool->claim(u"").row, first.row);

    bench.confirmWritten(first.row, u"SW-0001");
    const auto second = bench.claimAnswer();
    ASSERT_EQ(second.state, ClaimState::Ready);
    EXPECT_EQ(second.row.index, 1);
    EXPECT_EQ(rowState(db, 0), std::make_pair(std::string("written"), std::string("bench-a")));
    EXPECT_EQ(countRows(db, "idx = 0 AND switch_serial = 'SW-0001' AND written_at IS NOT NULL"), 1);
    EXPECT_EQ(bench.pool->undelivered(), 0u);
}

TEST(MacPool, ARestartedBenchTakesBackTheRowItHeldNeverANewOne) {
    const auto db = freshPool();
    importRows(db, 0, 5);
    Bench a(db, "bench-a");
    Bench b(db, "bench-b");
    const auto held = a.claimAnswer();
    ASSERT_EQ(held.state, ClaimState::Ready);
    ASSERT_EQ(b.claimAnswer().row.index, 1); // the held row goes to no one else

    a.restart(); // the command of row 0 may be on the switch: the same switch is redone with it
    const auto again = a.claimAnswer();
    ASSERT_EQ(again.state, ClaimState::Ready);
    EXPECT_EQ(again.row, held.row);
    EXPECT_EQ(countRows(db, "state = 'claimed'"), 2);
}

TEST(MacPool, ARowLoggedJustBeforeAStopIsDeliveredAsWrittenNotWrittenAgain) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    Bench a(db, "bench-a");
    const auto held = a.claimAnswer();
    ASSERT_EQ(held.state, ClaimState::Ready);
    // The switch confirmed and the log has the line, but the program was killed before the pool heard of it.
    a.pool.reset();
    a.dir.write("macnamac.txt", "sn9\t00-1a-00-00-00-09\r\nsn0\t" + legacy::toUtf8(listMac(0)) + "\r\n");
    a.restart();

    const auto next = a.claimAnswer();
    ASSERT_EQ(next.state, ClaimState::Ready);
    EXPECT_EQ(next.row.index, 1);
    EXPECT_EQ(rowState(db, 0), std::make_pair(std::string("written"), std::string("bench-a")));
}

TEST(MacPool, AConfirmationDeliveredTwiceCountsOnce) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    Bench a(db, "bench-a");
    const auto row = a.claimAnswer().row;
    a.confirmWritten(row);
    a.pool->confirm(row, {});
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
    EXPECT_EQ(a.pool->trouble(), u"");
    EXPECT_EQ(countRows(db, "state = 'written'"), 1);
    EXPECT_EQ(a.claimAnswer().row.index, 1);
}

TEST(MacPool, ASecondBenchUnderTheSameNameGetsNoRow) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    Bench a(db, "bench-a");
    ASSERT_EQ(a.claimAnswer().state, ClaimState::Ready);
    Bench twin(db, "bench-a");
    const auto c = twin.claimAnswer();
    EXPECT_EQ(c.state, ClaimState::Unavailable);
    EXPECT_NE(c.message.find(u"同一名称 bench-a"), std::u16string::npos) << legacy::toUtf8(c.message);

    // The name is free again once its bench is gone, and the row it held is taken back.
    a.pool.reset();
    ASSERT_TRUE(twin.waitUntil([&] { return twin.pool->claim(u"").state == ClaimState::Ready; }));
    EXPECT_EQ(twin.pool->claim(u"").row.index, 0);
}

TEST(MacPool, ListUsedUpIsSaidOnce) {
    const auto db = freshPool();
    importRows(db, 0, 1);
    Bench a(db, "bench-a");
    const auto row = a.claimAnswer().row;
    a.confirmWritten(row);
    EXPECT_EQ(a.claimAnswer().state, ClaimState::Exhausted);
    EXPECT_EQ(countRows(db, "state = 'written'"), 1);
    // Rows imported later are found when asked again.
    importRows(db, 1, 1);
    EXPECT_EQ(a.claimAnswer().row.index, 1);
}

TEST(MacPool, WithoutThePoolsTablesOrWithAnotherVersionNothingIsClaimed) {
    const auto empty = server().createDatabase("notables");
    Bench a(empty, "bench-a");
    const auto c = a.claimAnswer();
    EXPECT_EQ(c.state, ClaimState::Unavailable);
    EXPECT_NE(c.message.find(u"skarvel-pool create"), std::u16string::npos) << legacy::toUtf8(c.message);

    const auto db = freshPool();
    importRows(db, 0, 1);
    {
        pool::PgConn admin;
        admin.open(db, {});
        admin.exec("UPDATE skarvel.schema_version SET version = 99");
    }
    Bench b(db, "bench-b");
    const auto newer = b.claimAnswer();
    EXPECT_EQ(newer.state, ClaimState::Unavailable);
    EXPECT_NE(newer.message.find(u"第 99 版"), std::u16string::npos) << legacy::toUtf8(newer.message);
    EXPECT_EQ(countRows(db, "state = 'free'"), 1);
}

// A row changed by hand while a bench had it: freed and still free, the confirmation stands (the switch holds
// the address); freed and taken by another bench, or spoiled, the bench stops and says so.
TEST(MacPool, AConfirmationForARowChangedByHand) {
    const auto db = freshPool();
    importRows(db, 0, 5);
    pool::PgConn admin;
    admin.open(db, {});

    Bench a(db, "bench-a");
    const auto r0 = a.claimAnswer().row;
    ASSERT_TRUE(pool::releaseRow(admin, r0.index, true).done);
    a.confirmWritten(r0);
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
    EXPECT_EQ(rowState(db, r0.index), std::make_pair(std::string("written"), std::string("bench-a")));
    EXPECT_EQ(a.pool->trouble(), u"");

    const auto r1 = a.claimAnswer().row;
    ASSERT_EQ(r1.index, 1);
    ASSERT_TRUE(pool::releaseRow(admin, r1.index, true).done);
    Bench b(db, "bench-b");
    ASSERT_EQ(b.claimAnswer().row.index, 1);
    a.confirmWritten(r1);
    ASSERT_TRUE(a.waitUntil([&] { return !a.pool->trouble().empty(); }));
    EXPECT_NE(a.pool->trouble().find(listMac(1)), std::u16string::npos);
    EXPECT_EQ(a.claimAnswer().state, ClaimState::Unavailable);
    EXPECT_EQ(rowState(db, 1), std::make_pair(std::string("claimed"), std::string("bench-b")));
}

// The server stopped as by a crash and started again: while it is away no row is handed out (not even the one
// held), a confirmation seen meanwhile waits in the bench, and once it is back it is delivered exactly once.
TEST(MacPool, ServerAwayNothingToSendConfirmationDeliveredOnItsReturn) {
    const auto db = freshPool();
    importRows(db, 0, 5);
    Bench a(db, "bench-a");
    const auto r0 = a.claimAnswer().row;
    a.confirmWritten(r0);
    const auto r1 = a.claimAnswer();
    ASSERT_EQ(r1.state, ClaimState::Ready);

    struct StartAgain {
        ~StartAgain() {
            if (!server().running())
                server().start();
        }
    } startAgain;
    server().stop("immediate");
    ASSERT_TRUE(a.waitUntil([&] { return !a.pool->connected(); }));
    const auto away = a.pool->claim(u"");
    EXPECT_EQ(away.state, ClaimState::Unavailable);
    EXPECT_NE(away.message.find(u"正在自动重新连接"), std::u16string::npos) << legacy::toUtf8(away.message);
    a.confirmWritten(r1.row, u"SW-1");
    EXPECT_EQ(a.pool->undelivered(), 1u);
    EXPECT_EQ(a.pool->claim(u"").state, ClaimState::Unavailable);

    server().start();
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->claim(u"").state == ClaimState::Ready; }));
    EXPECT_EQ(a.pool->claim(u"").row.index, 2);
    EXPECT_EQ(a.pool->undelivered(), 0u);
    EXPECT_EQ(countRows(db, "state = 'written'"), 2);
    EXPECT_EQ(countRows(db, "idx = 1 AND state = 'written' AND switch_serial = 'SW-1'"), 1);
}

// What the list says goes to the server as values, whatever characters it holds.
TEST(MacPool, ListTextReachesTheServerAsValuesWhateverItHolds) {
    const auto db = freshPool();
    pool::PgConn admin;
    admin.open(db, {});
    const std::u16string nasty = u"a'b\"c\\d;--drop table skarvel.mac_rows;$1 序列";
    const auto report = pool::importList(admin, nasty + u"\t00-1A-2B-3C-4D-5E\r\n");
    ASSERT_TRUE(report.problems.empty());
    Bench a(db, "o'bench\\; --");
    const auto c = a.claimAnswer();
    ASSERT_EQ(c.state, ClaimState::Ready);
    EXPECT_EQ(c.row.serial, legacy::lcase(nasty));
    EXPECT_EQ(c.row.mac, u"00-1a-2b-3c-4d-5e");
    EXPECT_EQ(rowState(db, 0).second, "o'bench\\; --");
}

// The rights the README gives a bench's own role are enough for the whole cycle, and no more is needed.
TEST(MacPool, ABenchRoleWithTheReadmesGrantsWritesRows) {
    const auto db = freshPool();
    importRows(db, 0, 2);
    {
        pool::PgConn admin;
        admin.open(db, {});
        admin.script("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'bench') THEN "
                     "CREATE ROLE bench LOGIN; END IF; END $$;"
                     "GRANT USAGE ON SCHEMA skarvel TO bench;"
                     "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA skarvel TO bench;"
                     "GRANT USAGE ON ALL SEQUENCES IN SCHEMA skarvel TO bench;");
    }
    Bench a(db + " user=bench", "bench-a");
    const auto c = a.claimAnswer();
    ASSERT_EQ(c.state, ClaimState::Ready) << legacy::toUtf8(c.message);
    a.confirmWritten(c.row);
    EXPECT_EQ(a.claimAnswer().row.index, 1);
    EXPECT_EQ(rowState(db, 0).first, "written");
}

// Unit records reach the server once each, also those kept while it was away; one it cannot take holds up
// nothing behind it.
TEST(MacPool, UnitRecordsReachTheServerOnceEach) {
    const auto db = freshPool();
    importRows(db, 0, 1);
    Bench a(db, "bench-a");
    ports::UnitRecord r;
    r.id = u"20261213090001-1";
    r.port = 3;
    r.procedure = ports::UnitProcedure::Mac;
    r.started = u"2026-12-13 09:00:01";
    r.ended = u"2026-12-13 09:00:45";
    r.row = 0;
    r.mac = listMac(0);
    r.switchSerial = u"SW-1";
    r.result = ports::UnitResult::Done;
    a.pool->add(r);
    a.pool->add(r); // the same switch's record again: kept once
    auto broken = r;
    broken.started = u"not a time";
    a.pool->add(broken);
    broken.id = u"20261213090001-2";
    auto upgrade = r;
    upgrade.id = u"20261213090001-3";
    upgrade.procedure = ports::UnitProcedure::Upgrade;
    upgrade.row = -1;
    upgrade.mac.clear();
    upgrade.result = ports::UnitResult::Restarted;
    a.pool->add(upgrade);
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undeliveredRecords() == 0; }));
    pool::PgConn check;
    check.open(db, {});
    const auto rows =
        check.exec("SELECT bench, port, procedure, started::text, ended::text, row_idx, mac, "
                   "switch_serial, result, session_log IS NULL FROM skarvel.unit_records ORDER BY id");
    ASSERT_EQ(rows.rows(), 2);
    const std::vector<std::string> mac = {"bench-a",
                                          "3",
                                          "mac",
                                          "2026-12-13 09:00:01",
                                          "2026-12-13 09:00:45",
                                          "0",
                                          legacy::toUtf8(listMac(0)),
                                          "SW-1",
                                          "done",
                                          "t"};
    for (int c = 0; c < 10; ++c)
        EXPECT_EQ(rows.text(0, c), mac[static_cast<std::size_t>(c)]) << c;
    EXPECT_TRUE(rows.null(1, 5));
    EXPECT_EQ(rows.text(1, 8), "restarted");
    EXPECT_EQ(a.pool->trouble(), u"");
}

} // namespace
