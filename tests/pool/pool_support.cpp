#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
        pool::PoolConf{conninfo, name}, [this] { notified(); }, options);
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

ports::Claim Bench::claimFor(const std::u16string &serial, std::chrono::milliseconds within) {
    ports::Claim c;
    waitUntil(
        [&] {
            c = pool->claim(serial);
            return c.state != ports::ClaimState::Waiting;
        },
        within);
    return c;
}

ports::Claim Bench::bindAnswer(const ports::PoolRow &row, const std::u16string &serial,
                               std::chrono::milliseconds within) {
    ports::Claim c;
    waitUntil(
        [&] {
            c = pool->bind(row, {serial, u"2026-12-13 09:00:00"});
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

namespace pooltest {

std::string queryValue(const std::string &conninfo, const std::string &sql) {
    pool::PgConn db;
    db.open(conninfo, {});
    const auto r = db.exec(sql);
    return r.rows() && !r.null(0, 0) ? r.text(0, 0) : std::string();
}

int benchBackend(const std::string &conninfo, const std::string &bench) {
    const std::string pid =
        queryValue(conninfo, "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                             "application_name = 'skarvel " +
                                 bench + "'");
    return pid.empty() ? 0 : std::stoi(pid);
}

ToolRun tool(std::vector<std::string> args, std::chrono::seconds within) {
    fakes::TempFolder io;
    const auto outPath = io.path() / "out", errPath = io.path() / "err";
    args.insert(args.begin(), SKARVEL_POOL_TOOL);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // A tool that hangs fails the test instead of holding it up.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd wait{ended, POLLIN, 0};
    const bool done = ended >= 0 && ::poll(&wait, 1, static_cast<int>(within.count() * 1000)) == 1;
    if (!done)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended >= 0)
        ::close(ended);
    ToolRun r;
    r.code = done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = io.read("out");
    r.err = io.read("err");
    return r;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

void createRole(const std::string &role) {
    pool::PgConn db;
    db.open(server().conninfo("postgres"), {});
    if (db.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", {role}).rows() == 0)
        db.script("CREATE ROLE " + role + " LOGIN");
}

} // namespace pooltest
