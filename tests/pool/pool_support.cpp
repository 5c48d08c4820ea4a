#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace pooltest {

namespace {
pgtest::Cluster *g_server = nullptr;
std::atomic<int> g_databases{0};
} // namespace

void setServer(pgtest::Cluster *s) {
    g_server = s;
}

pgtest::Cluster &server() {
    return *g_server;
}

std::string freshPool() {
    const std::string conninfo = server().createDatabase("pool" + std::to_string(++g_databases));
    pool::PgConn db;
    db.open(conninfo, {});
    pool::upgradeSchema(db);
    return conninfo;
}

std::u16string listMac(int n) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "00-1a-%02x-%02x-%02x-%02x", (n >> 24) & 0xff, (n >> 16) & 0xff,
                  (n >> 8) & 0xff, n & 0xff);
    return legacy::fromUtf8(mac);
}

std::string listText(int first, int count) {
    std::string s = "serial\taddress\r\n";
    for (int n = first; n < first + count; ++n)
        s += "SN" + std::to_string(n) + "\t" + legacy::toUtf8(listMac(n)) + "\r\n";
    return s;
}

void importRows(const std::string &conninfo, int first, int count) {
    pool::PgConn db;
    pool::PgConn::Options o;
    o.timeout = 120s;
    db.open(conninfo, o);
    const auto report = pool::importList(db, legacy::fromUtf8(listText(first, count)));
    ASSERT_TRUE(report.problems.empty()) << legacy::toUtf8(report.problems.front());
    ASSERT_EQ(report.added, count);
}

pool::PgMacPool::Options Bench::quick() {
    pool::PgMacPool::Options o;
    o.retryFirst = 50ms;
    o.retryMax = 400ms;
    o.heartbeat = 1000ms;
    o.timeout = 10s;
    return o;
}

Bench::Bench(const std::string &conninfo_, const std::string &name_, pool::PgMacPool::Options options_)
    : conninfo(conninfo_), name(name_), options(options_) {
    restart();
}

Bench::~Bench() {
    pool.reset();
}

void Bench::restart() {
    pool.reset();
    pool = std::make_unique<pool::PgMacPool>(
        pool::PoolConf{conninfo, name}, dir.path() / "macnamac.txt", [this] { notified(); }, options);
}

void Bench::notified() {
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
    }
    m_cv.notify_all();
}

bool Bench::waitUntil(const std::function<bool()> &pred, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        unsigned long seen;
        {
            std::lock_guard lock(m_mutex);
            seen = m_generation;
        }
        if (pred())
            return true;
        std::unique_lock lock(m_mutex);
        // The short wait covers a state that changed without a notification of its own.
        if (!m_cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 200ms),
                             [&] { return m_generation != seen; }) &&
            std::chrono::steady_clock::now() >= deadline)
            return pred();
    }
}

ports::Claim Bench::claimAnswer(std::chrono::milliseconds within) {
    ports::Claim c;
    waitUntil(
        [&] {
            c = pool->claim(u"");
            return c.state != ports::ClaimState::Waiting;
        },
        within);
    return c;
}

void Bench::confirmWritten(const ports::PoolRow &row, const std::u16string &switchSerial) {
    ports::AppFolder folder(dir.path());
    ASSERT_TRUE(folder.append(u"/macnamac.txt", row.serial + u"\t" + row.mac + u"\r\n"));
    pool->confirm(row, {std::u16string(switchSerial), {}});
}

std::pair<std::string, std::string> rowState(const std::string &conninfo, long long index) {
    pool::PgConn db;
    db.open(conninfo, {});
    const auto r = db.exec("SELECT state, coalesce(bench, '') FROM skarvel.mac_rows WHERE idx = $1",
                           {std::to_string(index)});
    return r.rows() ? std::make_pair(r.text(0, 0), r.text(0, 1))
                    : std::make_pair(std::string(), std::string());
}

long long countRows(const std::string &conninfo, const std::string &where) {
    pool::PgConn db;
    db.open(conninfo, {});
    return db.exec("SELECT count(*) FROM skarvel.mac_rows WHERE " + where).number(0, 0);
}

} // namespace pooltest
