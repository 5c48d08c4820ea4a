// MAC writing on the line's pool, a reduced table: a few kinds of switch against the pool's own faults (its
// server stopped as by a crash and started again, the bench's connection cut by the server) and against a
// power cycle and the program killed. Each cell has its own private PostgreSQL server (a stop must not reach
// other cells), a pool.conf in its program folder and the list imported into the pool; otherwise it is a cell
// of the behaviour x fault table (mac_table.h, tests/crash/README.md), with the same operator and the same
// checks, and one more: every row the pool says written is held by a switch, by the one the pool names where
// it names one.
//
// The same variables as the table select cells, seeds and the long run (SKARVEL_TABLE_CELLS,
// SKARVEL_TABLE_SEED, SKARVEL_TABLE_LONG, ...); one cell alone:
//   SKARVEL_TABLE_SEED=1234 SKARVEL_TABLE_CELLS=no-serial/server-restart
//   build/tests/crash/mac_pool_table_test
#include "mac_table.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/Schema.h"
#include "pool/pg_cluster.h"

#include <gtest/gtest.h>

namespace {

using namespace mactable;

class PoolCell : public Cell {
public:
    using Cell::Cell;

protected:
    void prepareFolder(const std::string &list) override {
        m_server = std::make_unique<pgtest::Cluster>();
        m_conninfo = m_server->createDatabase("line");
        pool::PgConn db;
        db.open(m_conninfo, {});
        pool::upgradeSchema(db);
        const auto imported = pool::importList(db, fakes::u16(list));
        if (!imported.problems.empty())
            m_result.violations.push_back("the list was not imported into the pool");
        m_home.write("pool.conf", "bench = bench1\nconnection = " + m_conninfo + "\n");
        m_home.write("macna.txt", " 0 \r\n");
    }

    void poolFault(Action action) override {
        if (action == Action::ServerRestart) {
            m_server->stop("immediate");
            pause(500, 2500);
            m_server->start();
            return;
        }
        // The server ends the bench's session, as when the network between them drops it.
        pool::PgConn admin;
        admin.open(m_conninfo, {});
        admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                   "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    }

    void checkMore(const std::map<std::string, std::string> &holds) override {
        pool::PgConn db;
        db.open(m_conninfo, {});
        const auto written =
            db.exec("SELECT mac, coalesce(switch_serial, '') FROM skarvel.mac_rows WHERE state = 'written'");
        for (int r = 0; r < written.rows(); ++r) {
            const std::string address = addressKey(written.text(r, 0));
            const std::string named = lower(written.text(r, 1));
            std::vector<std::string> holders;
            for (const auto &[serial, held] : holds)
                if (held == address)
                    holders.push_back(lower(serial));
            if (holders.empty())
                m_result.violations.push_back("the pool says " + written.text(r, 0) +
                                              " is written, but no switch holds it");
            else if (!named.empty() && std::find(holders.begin(), holders.end(), named) == holders.end())
                m_result.violations.push_back("the pool gives " + written.text(r, 0) + " to switch " +
                                              written.text(r, 1) + ", but it is held by " + holders[0]);
        }
    }

private:
    std::unique_ptr<pgtest::Cluster> m_server;
    std::string m_conninfo;
};

const std::vector<Behaviour> kPoolRows = {kBehaviours[1] /* no-serial */, kBehaviours[7] /* ok-prompt */,
                                          kBehaviours[12] /* slow-split */};

TEST(MacPoolTable, KindsOfSwitchUnderThePoolsFaultsKeepOneAddressPerSwitch) {
    ASSERT_EQ(kPoolRows[0].name, "no-serial");
    ASSERT_EQ(kPoolRows[1].name, "ok-prompt");
    ASSERT_EQ(kPoolRows[2].name, "slow-split");
    Config config = configFromEnvironment();
    config.jobs = std::min(config.jobs, 4); // each cell runs a server of its own
    const auto all = faults(config.longRun);
    std::vector<Fault> columnsOfTable{{"server-restart", {}, Action::ServerRestart},
                                      {"connection-drop", {}, Action::ConnectionDrop}};
    for (const auto &f : all)
        if (f.name == "power-cycle" || f.name == "kill")
            columnsOfTable.push_back(f);
    const auto results =
        runTable(kPoolRows, columnsOfTable, config, [&](const Behaviour &b, const Fault &f, int round) {
            return std::make_unique<PoolCell>(config, b, f, round);
        });
    if (results.empty())
        GTEST_SKIP() << "SKARVEL_TABLE_CELLS selects no cell of the pool's table";
    std::printf("%s", report(results, kPoolRows, columnsOfTable, config).c_str());
    for (const auto &failure : failures(results, config))
        ADD_FAILURE() << failure;
}

} // namespace
