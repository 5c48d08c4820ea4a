// What the pool's tests share: the private server of this test program, a fresh pool for each test, and a
// bench that waits for its pool's answers.
#pragma once

#include "fakes/fakes.h"
#include "pool/PgMacPool.h"
#include "pool/pg_cluster.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pooltest {

using namespace std::chrono_literals;

pgtest::Cluster &server();
// A new database with the pool's tables; its connection string.
std::string freshPool();
// A list file's text: rows `first` to `first + count - 1`, serial number "SN<n>", address 00-1a-.. from n.
std::string listText(int first, int count);
// The address the list gives row n.
std::u16string listMac(int n);
// Imports rows into the pool; fails the test when the import is refused.
void importRows(const std::string &conninfo, int first, int count);

// A bench on a pool: its own folder (with its log of written addresses) and the pool's notifications.
class Bench {
public:
    Bench(const std::string &conninfo, const std::string &name, pool::PgMacPool::Options options = quick());
    ~Bench();
    static pool::PgMacPool::Options quick();

    // Asks until the answer is no longer Waiting (or the time is up: Waiting comes back): the row for a
    // switch that printed no serial number, or for the switch `serial`; or binds `row` to the switch
    // `serial`.
    ports::Claim claimAnswer(std::chrono::milliseconds within = 20s) { return claimFor(u"", within); }
    ports::Claim claimFor(const std::u16string &serial, std::chrono::milliseconds within = 20s);
    ports::Claim bindAnswer(const ports::PoolRow &row, const std::u16string &serial,
                            std::chrono::milliseconds within = 20s);
    // Waits until the predicate holds, re-checking at each notification.
    bool waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds within = 20s);
    // What the MAC procedure does at a confirmation: the log line first, then the pool.
    void confirmWritten(const ports::PoolRow &row, const std::u16string &switchSerial = {});
    // Ends the pool as a killed program would leave it (nothing delivered on the way out).
    void restart();

    fakes::TempFolder dir;
    std::string conninfo, name;
    pool::PgMacPool::Options options;
    std::unique_ptr<pool::PgMacPool> pool;

private:
    void notified();
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned long m_generation = 0;
};

// A row's state on the server: state, bench.
std::pair<std::string, std::string> rowState(const std::string &conninfo, long long index);
long long countRows(const std::string &conninfo, const std::string &where);
// One value a statement of the superuser gives ("" for NULL or no row).
std::string queryValue(const std::string &conninfo, const std::string &sql);
// The server process of a bench's connection to the pool (0: none).
int benchBackend(const std::string &conninfo, const std::string &bench);
// The administrator's tool run with these arguments: exit code, standard output and error. A run that has
// not ended after `within` is killed (exit code -1).
struct ToolRun {
    int code = -1;
    std::string out, err;
};
ToolRun tool(std::vector<std::string> args, std::chrono::seconds within = std::chrono::seconds(120));
bool has(const std::string &text, const std::string &part);

// A new login role of the test server (roles belong to the whole server: each test its own names).
void createRole(const std::string &role);

} // namespace pooltest
