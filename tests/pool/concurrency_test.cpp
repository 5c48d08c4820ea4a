// Sixteen benches share one pool of 10,000 rows, each through the program's own pool on a thread of its own:
// every row is handed out once, none is lost, and each written row is the one its bench confirmed.
#include "pool/pool_support.h"

#include "pool/PgConn.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace {

using namespace pooltest;
using ports::ClaimState;

TEST(MacPoolConcurrency, SixteenBenchesTenThousandRowsEachRowOnceToOneBench) {
    constexpr int kBenches = 16;
    constexpr int kRows = 10000;
    const auto db = freshPool();
    importRows(db, 0, kRows);

    std::vector<std::unique_ptr<Bench>> benches;
    for (int b = 0; b < kBenches; ++b)
        benches.push_back(std::make_unique<Bench>(db, "bench-" + std::to_string(b)));
    std::vector<std::vector<ports::PoolRow>> written(kBenches);
    std::vector<std::string> failures(kBenches);
    std::vector<std::thread> threads;
    for (int b = 0; b < kBenches; ++b)
        threads.emplace_back([&, b] {
            Bench &bench = *benches[static_cast<std::size_t>(b)];
            for (;;) {
                const auto c = bench.claimAnswer(30s);
                if (c.state == ClaimState::Exhausted)
                    break;
                if (c.state != ClaimState::Ready) {
                    failures[static_cast<std::size_t>(b)] =
                        "no answer: state " + std::to_string(int(c.state));
                    return;
                }
                written[static_cast<std::size_t>(b)].push_back(c.row);
                bench.pool->confirm(c.row, {});
            }
            if (!bench.waitUntil([&] { return bench.pool->undelivered() == 0; }))
                failures[static_cast<std::size_t>(b)] = "confirmations not delivered";
        });
    for (auto &t : threads)
        t.join();
    for (const auto &f : failures)
        EXPECT_EQ(f, "");

    // No row twice, none lost: the benches' rows together are every row once.
    std::map<long long, int> byRow;
    for (int b = 0; b < kBenches; ++b)
        for (const auto &row : written[static_cast<std::size_t>(b)]) {
            EXPECT_TRUE(byRow.emplace(row.index, b).second) << "row " << row.index << " given twice";
            EXPECT_EQ(row.mac, listMac(static_cast<int>(row.index)));
        }
    EXPECT_EQ(byRow.size(), static_cast<std::size_t>(kRows));
    int busy = 0;
    for (const auto &w : written)
        busy += !w.empty();
    EXPECT_GT(busy, 1) << "the benches did not share the work";

    // Every row written, by exactly the bench that confirmed it.
    pool::PgConn check;
    check.open(db, {});
    const auto rows = check.exec("SELECT idx, state, bench FROM skarvel.mac_rows ORDER BY idx");
    ASSERT_EQ(rows.rows(), kRows);
    int wrong = 0;
    for (int r = 0; r < rows.rows(); ++r) {
        const auto it = byRow.find(rows.number(r, 0));
        const bool right = rows.text(r, 1) == "written" && it != byRow.end() &&
                           rows.text(r, 2) == "bench-" + std::to_string(it->second);
        if (!right && ++wrong <= 5)
            ADD_FAILURE() << "row " << rows.number(r, 0) << " is " << rows.text(r, 1) << " by "
                          << rows.text(r, 2);
    }
    EXPECT_EQ(wrong, 0);
}

} // namespace
