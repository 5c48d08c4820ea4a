// The pool's rules against a real server: claim, confirm, take-back after a restart, one name per bench, the
// server going away and coming back, rows changed by hand.
#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>

namespace {

using namespace pooltest;
using ports::ClaimState;

TEST(MacPool, ClaimsTheFirstFreeRowAndConfirmingWritesItAndClaimsTheNext) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    Bench bench(db, "bench-a");

    const auto first = bench.claimFor(u"SW-0001");
    ASSERT_EQ(first.state, ClaimState::Ready);
    EXPECT_EQ(first.row, (ports::PoolRow{0, u"sn0", listMac(0)}));
    EXPECT_EQ(rowState(db, 0), std::make_pair(std::string("claimed"), std::string("bench-a")));
    // Bound to the switch at hand on the server, in the same transaction.
    EXPECT_EQ(countRows(db, "idx = 0 AND sent_serial = 'SW-0001' AND sent_at IS NOT NULL"), 1);
    // A ready answer is handed out once: asked again, the server says the row was sent to that switch.
    const auto again = bench.claimFor(u"sw-0001");
    ASSERT_EQ(again.state, ClaimState::Sent);
    EXPECT_EQ(again.row, first.row);
    EXPECT_EQ(again.mark.serial, u"SW-0001");
    EXPECT_EQ(again.mark.time.size(), 19u) << fakes::u8(again.mark.time);

    bench.confirmWritten(first.row, u"SW-0001");
    const auto second = bench.claimFor(u"SW-0002");
    ASSERT_EQ(second.state, ClaimState::Ready);
    EXPECT_EQ(second.row.index, 1);
    EXPECT_EQ(rowState(db, 0), std::make_pair(std::string("written"), std::string("bench-a")));
    EXPECT_EQ(countRows(db, "idx = 0 AND switch_serial = 'SW-0001' AND written_at IS NOT NULL"), 1);
    EXPECT_EQ(bench.pool->undelivered(), 0u);
}

// A bench killed between a command and its confirmation: after its restart the server tells it which switch
// the row went to, and a switch of another serial number, at this bench or another, never gets that row.
TEST(MacPool, ARestartedBenchIsToldOfTheRowItSentAndNoOtherSwitchGetsIt) {
    const auto db = freshPool();
    importRows(db, 0, 5);
    Bench a(db, "bench-a");
    Bench b(db, "bench-b");
    const auto held = a.claimFor(u"SW-1");
    ASSERT_EQ(held.state, ClaimState::Ready);
    ASSERT_EQ(b.claimFor(u"SW-2").row.index, 1); // the held row goes to no one else

    a.restart();
    const auto after = a.claimFor(u"SW-3");
    ASSERT_EQ(after.state, ClaimState::Sent);
    EXPECT_EQ(after.row, held.row);
    EXPECT_EQ(after.mark.serial, u"SW-1");
    EXPECT_EQ(countRows(db, "idx = 0 AND state = 'claimed' AND bench = 'bench-a' AND sent_serial = 'SW-1'"),
              1);
    // Bench b's next switch gets the next free row, never the one bench a sent.
    b.confirmWritten(ports::PoolRow{1, u"sn1", listMac(1)}, u"SW-2");
    EXPECT_EQ(b.claimFor(u"SW-3").row.index, 2);
}

// The switch confirmed before the program was killed (the log has it), the pool did not hear of it: after the
// restart the server holds the row as sent; the confirmation then reaches it once, and the next row follows.
TEST(MacPool, ARowConfirmedJustBeforeAStopIsWrittenOnceAfterIt) {
    const auto db = freshPool();
    importRows(db, 0, 3);
    Bench a(db, "bench-a");
    const auto held = a.claimFor(u"SW-1");
    ASSERT_EQ(held.state, ClaimState::Ready);
    a.restart();

    const auto sent = a.claimFor(u"SW-1");
    ASSERT_EQ(sent.state, ClaimState::Sent);
    a.confirmWritten(sent.row, u"SW-1");
    const auto next = a.claimFor(u"SW-2");
    ASSERT_EQ(next.state, ClaimState::Ready);
    EXPECT_EQ(next.row.index, 1);
    EXPECT_EQ(countRows(db, "idx = 0 AND state = 'written' AND switch_serial = 'SW-1'"), 1);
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

    // The name is free again once its bench is gone, and the row it held is its own again.
    a.pool.reset();
    ASSERT_TRUE(twin.waitUntil([&] { return twin.pool->claim(u"").state == ClaimState::Sent; }));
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
    ASSERT_TRUE(pool::releaseRow(admin, r0.index, {true, true}).done);
    a.confirmWritten(r0);
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
    EXPECT_EQ(rowState(db, r0.index), std::make_pair(std::string("written"), std::string("bench-a")));
    EXPECT_EQ(a.pool->trouble(), u"");

    const auto r1 = a.claimAnswer().row;
    ASSERT_EQ(r1.index, 1);
    ASSERT_TRUE(pool::releaseRow(admin, r1.index, {true, true}).done);
    Bench b(db, "bench-b");
    ASSERT_EQ(b.claimAnswer().row.index, 1);
    a.confirmWritten(r1);
    ASSERT_TRUE(a.waitUntil([&] { return !a.pool->trouble().empty(); }));
    EXPECT_NE(a.pool->trouble().find(listMac(1)), std::u16string::npos);
    EXPECT_EQ(a.claimAnswer().state, ClaimState::Unavailable);
    const auto opened = a.pool->open(); // MAC mode started again: not while the row is unresolved
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.notice, a.pool->trouble());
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
    ports::Claim back;
    ASSERT_TRUE(a.waitUntil([&] { return (back = a.pool->claim(u"")).state == ClaimState::Ready; }));
    EXPECT_EQ(back.row.index, 2);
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

namespace {

using namespace pooltest;
using ports::ClaimState;

// Which row the switch at hand gets, by its serial number. Rows are written by hand before the question.
struct SerialCase {
    const char *name;
    std::vector<std::string> serials;                 // the list's serial column, rows 0, 1, ...
    std::vector<std::pair<int, std::string>> written; // row, the switch it was written on
    std::vector<int> spoiled;
    std::u16string ask;
    ClaimState state;
    long long row; // Ready and Written: the row
    std::u16string says;
};

class RowForTheSwitchAtHand : public ::testing::TestWithParam<SerialCase> {};

TEST_P(RowForTheSwitchAtHand, IsChosenByItsSerialNumber) {
    const auto &c = GetParam();
    const auto db = freshPool();
    std::string list;
    for (std::size_t i = 0; i < c.serials.size(); ++i)
        list += c.serials[i] + "\t" + legacy::toUtf8(listMac(static_cast<int>(i))) + "\r\n";
    {
        pool::PgConn admin;
        admin.open(db, {});
        ASSERT_TRUE(pool::importList(admin, legacy::fromUtf8(list)).problems.empty());
        for (const auto &[row, on] : c.written)
            admin.exec(
                "UPDATE skarvel.mac_rows SET state = 'written', bench = 'bench-0', written_at = now(), "
                "switch_serial = $2 WHERE idx = $1",
                {std::to_string(row), on});
        for (const int row : c.spoiled)
            admin.exec("UPDATE skarvel.mac_rows SET state = 'spoiled' WHERE idx = $1", {std::to_string(row)});
    }
    Bench a(db, "bench-a");
    const auto got = a.claimFor(c.ask);
    ASSERT_EQ(got.state, c.state) << fakes::u8(got.message);
    if (c.state == ClaimState::Ready || c.state == ClaimState::Written) {
        EXPECT_EQ(got.row.index, c.row);
    }
    if (c.state == ClaimState::Written) {
        EXPECT_EQ(legacy::lcase(got.mark.serial), legacy::lcase(c.ask));
        EXPECT_EQ(got.mark.time.size(), 19u);
    }
    EXPECT_NE(got.message.find(c.says), std::u16string::npos) << fakes::u8(got.message);
    // Nothing but a ready answer claims a row.
    EXPECT_EQ(countRows(db, "state = 'claimed'"), c.state == ClaimState::Ready ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowForTheSwitchAtHand,
    ::testing::Values(
        SerialCase{
            "TheListNamesItInAnyCase", {"SWA", "SWB", "SWC"}, {}, {}, u"swC", ClaimState::Ready, 2, {}},
        SerialCase{"TheListNamesSwitchesButNotIt",
                   {"SWA", "SWB", "SWC"},
                   {{0, "swa"}},
                   {},
                   u"SWX",
                   ClaimState::NotListed,
                   -1,
                   u"序列号 SWX"},
        SerialCase{"ItsRowWasSpoiled",
                   {"SWA", "SWB", "SWC"},
                   {{0, "SWA"}},
                   {1},
                   u"SWB",
                   ClaimState::NotListed,
                   -1,
                   u"第 1 行已作废"},
        SerialCase{"ItHoldsAWrittenRowAlready",
                   {"L0", "L1", "L2"},
                   {{1, "SW-9"}},
                   {},
                   u"sw-9",
                   ClaimState::Written,
                   1,
                   {}},
        SerialCase{"AnUnknownSerialNumberTakesTheNextRow",
                   {"SWA", "SWB", "SWC"},
                   {{0, "SWA"}},
                   {},
                   u"",
                   ClaimState::Ready,
                   1,
                   {}},
        SerialCase{"AListThatNeverNamesASwitchGoesInOrder",
                   {"L0", "L1", "L2"},
                   {{0, "SW-1"}},
                   {},
                   u"SW-2",
                   ClaimState::Ready,
                   1,
                   {}}),
    [](const auto &c) { return std::string(c.param.name); });

// A row sent to a switch that went away unconfirmed: on the server it goes to no switch and no bench, and
// keeps the switch and the time it was sent to; the switch that confirms it after all still gets it written.
TEST(MacPool, ARowInDoubtGoesToNoSwitchAndKeepsWhereItWasSent) {
    const auto db = freshPool();
    importRows(db, 0, 5);
    Bench a(db, "bench-a");
    Bench b(db, "bench-b");
    const auto r0 = a.claimFor(u"SW-1");
    ASSERT_EQ(r0.state, ClaimState::Ready);
    const std::string sentAt = queryValue(db, "SELECT sent_at::text FROM skarvel.mac_rows WHERE idx = 0");

    a.pool->inDoubt(r0.row, {u"SW-1", u"2026-12-13 09:00:00"}, u"SW-2");
    a.pool->inDoubt(r0.row, {u"SW-1", u"2026-12-13 09:00:00"}, u"SW-2"); // the same report again
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
    EXPECT_EQ(a.pool->trouble(), u"");
    EXPECT_EQ(countRows(db, "idx = 0 AND state = 'doubt' AND bench = 'bench-a' AND sent_serial = 'SW-1' AND "
                            "doubt_found = 'SW-2' AND doubt_at IS NOT NULL AND sent_at::text = '" +
                                sentAt + "'"),
              1);
    EXPECT_EQ(a.claimFor(u"SW-2").row.index, 1);
    EXPECT_EQ(b.claimFor(u"SW-1").row.index, 2);

    a.confirmWritten(r0.row, u"SW-1");
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
    EXPECT_EQ(rowState(db, 0).first, "written");
    EXPECT_EQ(a.pool->trouble(), u"");
}

// A serial number from a switch's boot text can be anything: the pool keeps 64 characters of it, marked as
// cut, and still knows the switch that printed it.
TEST(MacPool, ALongSerialNumberIsStoredCutAndMarked) {
    const auto db = freshPool();
    importRows(db, 0, 2);
    Bench a(db, "bench-a");
    const std::u16string serial(60000, u'X');
    const std::string kept = "left(sent_serial, 63) = repeat('X', 63) AND char_length(sent_serial) = 64 AND "
                             "right(sent_serial, 1) = '…'";
    const auto r = a.claimFor(serial);
    ASSERT_EQ(r.state, ClaimState::Ready);
    EXPECT_EQ(countRows(db, "idx = 0 AND " + kept), 1);
    const auto sent = a.claimFor(serial);
    ASSERT_EQ(sent.state, ClaimState::Sent);
    EXPECT_EQ(sent.mark.serial, serial);
    a.confirmWritten(r.row, serial);
    ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
    EXPECT_EQ(countRows(db, "idx = 0 AND char_length(switch_serial) = 64"), 1);
    EXPECT_EQ(a.claimFor(serial).state, ClaimState::Written);
    EXPECT_EQ(pool::storedSerial(u"SW-1"), u"SW-1");
    EXPECT_EQ(pool::storedSerial(std::u16string(64, u'Y')), std::u16string(64, u'Y'));
    EXPECT_EQ(pool::storedSerial(std::u16string(65, u'Y')), std::u16string(63, u'Y') + u"…");
}

// What the bench's status line says reaches the server, the latest one kept.
TEST(MacPool, TheBenchsStatusIsKeptAsItWasLastReported) {
    const auto db = freshPool();
    importRows(db, 0, 1);
    Bench a(db, "bench-a");
    ASSERT_EQ(a.claimAnswer().state, ClaimState::Ready);
    a.pool->reportStatus({u"mac", u"等待交换机", 0, 30, u"COM1 9600", u"MAC模式 第 0 行", {}, {}});
    ASSERT_TRUE(a.waitUntil(
        [&] { return queryValue(db, "SELECT stage FROM skarvel.bench_status") == "等待交换机"; }));
    a.pool->reportStatus({u"", u"", -1, -1, u"串口已关闭", u"手动", {}, {}});
    ASSERT_TRUE(a.waitUntil(
        [&] { return queryValue(db, "SELECT port_state FROM skarvel.bench_status") == "串口已关闭"; }));
    EXPECT_EQ(
        queryValue(db,
                   "SELECT count(*) FROM skarvel.bench_status WHERE bench = 'bench-a' AND procedure IS NULL "
                   "AND row_idx IS NULL AND watchdog IS NULL AND status_text = '手动'"),
        "1");
}

} // namespace
