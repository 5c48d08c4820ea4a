#include "pool/PgMacPool.h"

#include "legacy/text.h"
#include "pool/Schema.h"
#include "ports/AppFolder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pool {

namespace {

using Clock = std::chrono::steady_clock;

// The row this bench holds (claimed and not confirmed) if any, else the first free row that no other bench
// is claiming at this moment, in one statement. A row another bench changed meanwhile is re-checked against
// the last condition, so a row is never taken from another bench.
constexpr const char *kClaim = R"sql(
WITH held AS (
    SELECT idx FROM skarvel.mac_rows WHERE state = 'claimed' AND bench = $1 ORDER BY idx LIMIT 1
), fresh AS (
    SELECT idx FROM skarvel.mac_rows
    WHERE state = 'free' AND NOT EXISTS (SELECT 1 FROM held)
    ORDER BY idx LIMIT 1
    FOR UPDATE SKIP LOCKED
), chosen AS (
    SELECT idx, true AS taken_back FROM held UNION ALL SELECT idx, false FROM fresh
)
UPDATE skarvel.mac_rows r
SET state = 'claimed', bench = $1, claimed_at = CASE WHEN c.taken_back THEN r.claimed_at ELSE now() END
FROM chosen c
WHERE r.idx = c.idx AND (r.state = 'free' OR (r.state = 'claimed' AND r.bench = $1))
RETURNING r.idx, r.serial, r.mac, c.taken_back
)sql";

// A row this bench held, or one freed by hand meanwhile (the switch holds its address all the same).
constexpr const char *kConfirm = R"sql(
UPDATE skarvel.mac_rows
SET state = 'written', bench = $2, written_at = now(), switch_serial = $3
WHERE idx = $1 AND (state = 'free' OR (state = 'claimed' AND bench = $2))
)sql";

std::string utf8(const std::u16string &s) {
    return legacy::toUtf8(s);
}

// The log's last complete line with its line end; empty when there is none.
std::u16string lastLine(const std::u16string &log) {
    if (log.size() < 2 || log.compare(log.size() - 2, 2, u"\r\n") != 0)
        return {};
    const auto start = log.rfind(u'\n', log.size() - 3);
    return log.substr(start == std::u16string::npos ? 0 : start + 1);
}

std::string oneLine(std::string s) {
    for (auto &c : s)
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

PgMacPool::PgMacPool(PoolConf conf, std::filesystem::path log, std::function<void()> notify, Options options)
    : m_conf(std::move(conf)), m_log(std::move(log)), m_notify(std::move(notify)), m_options(options) {
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_workFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

PgMacPool::~PgMacPool() {
    wake(m_stopFd);
    m_thread.join();
    ::close(m_stopFd);
    ::close(m_workFd);
}

void PgMacPool::wake(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

ports::Claim PgMacPool::claim(std::u16string_view) {
    std::lock_guard lock(m_mutex);
    if (m_exhausted) {
        m_exhausted = false;
        return {ports::ClaimState::Exhausted, {}, {}, {}};
    }
    // Nothing is sent while the server is away, even with a row in hand.
    if (m_link == Link::Up && m_held && m_pending.empty())
        return {ports::ClaimState::Ready, *m_held, {}, {}};
    if (!m_held && !m_wantClaim) {
        m_wantClaim = true;
        wake(m_workFd);
    }
    if (m_link == Link::Down || !m_conflict.empty())
        return {ports::ClaimState::Unavailable, {}, {}, m_conflict.empty() ? m_linkTrouble : m_conflict};
    return {ports::ClaimState::Waiting, {}, {}, {}};
}

ports::Claim PgMacPool::bind(const ports::PoolRow &row, const ports::SwitchMark &) {
    return {ports::ClaimState::Ready, row, {}, {}};
}

bool PgMacPool::confirm(const ports::PoolRow &row, const ports::SwitchMark &on) {
    std::lock_guard lock(m_mutex);
    m_pending.push_back({row, on.serial});
    if (m_held && m_held->index == row.index)
        m_held.reset();
    // The next switch needs a row: ask for it now.
    m_wantClaim = true;
    wake(m_workFd);
    return true;
}

std::u16string PgMacPool::trouble() const {
    std::lock_guard lock(m_mutex);
    if (!m_conflict.empty())
        return m_conflict;
    return m_link == Link::Down ? m_linkTrouble : std::u16string();
}

void PgMacPool::add(const ports::UnitRecord &record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
    wake(m_workFd);
}

std::size_t PgMacPool::undeliveredRecords() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

std::size_t PgMacPool::undelivered() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

bool PgMacPool::connected() const {
    std::lock_guard lock(m_mutex);
    return m_link == Link::Up;
}

void PgMacPool::setLink(Link link, std::u16string trouble) {
    {
        std::lock_guard lock(m_mutex);
        if (m_link == link && m_linkTrouble == trouble)
            return;
        m_link = link;
        m_linkTrouble = std::move(trouble);
    }
    m_notify();
}

std::u16string PgMacPool::lostText(const PgError &e) const {
    return u"MAC池服务器 " + legacy::fromUtf8(serverName(m_conf.connection)) + u" 现在无法使用：" +
           legacy::fromUtf8(oneLine(e.what())) + u"。正在自动重新连接，连上之前不写MAC地址。";
}

void PgMacPool::pause(std::chrono::milliseconds d) {
    pollfd fd{m_stopFd, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(d.count()));
}

void PgMacPool::run() {
    auto retry = m_options.retryFirst;
    auto nextTry = Clock::now();
    for (;;) {
        pollfd stop{m_stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0)
            return;
        try {
            if (!m_db.isOpen()) {
                if (Clock::now() < nextTry) {
                    pause(std::chrono::duration_cast<std::chrono::milliseconds>(nextTry - Clock::now()) +
                          std::chrono::milliseconds(1));
                    continue;
                }
                connect();
                setLink(Link::Up, {});
            }
            if (work())
                retry = m_options.retryFirst;
            else
                idle();
        } catch (const PgError &e) {
            if (e.kind() == PgError::Kind::Interrupted)
                return;
            m_db.close();
            setLink(Link::Down, lostText(e));
            nextTry = Clock::now() + retry;
            retry = std::min(retry * 2, m_options.retryMax);
        }
    }
}

void PgMacPool::connect() {
    PgConn::Options o;
    o.applicationName = "skarvel " + m_conf.bench;
    o.stopFd = m_stopFd;
    o.timeout = m_options.timeout;
    m_db.open(m_conf.connection, o);
    const std::u16string problem = schemaProblem(schemaVersion(m_db));
    if (!problem.empty())
        throw PgError(PgError::Kind::Failed, legacy::toUtf8(problem));
    // One connection per bench name: two benches under one name would take back each other's row.
    m_db.exec("INSERT INTO skarvel.benches (name) VALUES ($1) ON CONFLICT (name) DO NOTHING", {m_conf.bench});
    const PgRows id = m_db.exec("SELECT id FROM skarvel.benches WHERE name = $1", {m_conf.bench});
    const PgRows locked = m_db.exec("SELECT pg_try_advisory_lock($1::int, $2::int)",
                                    {std::to_string(kBenchLocks), id.text(0, 0)});
    if (locked.text(0, 0) != "t")
        throw PgError(PgError::Kind::Failed, "另一台工位正以同一名称 " + m_conf.bench +
                                                 " 连接着MAC池：每台工位的 pool.conf 要写自己的 bench 名称");
}

bool PgMacPool::work() {
    std::optional<Confirmation> next;
    bool wantClaim = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pending.empty())
            next = m_pending.front();
        wantClaim = m_wantClaim && !m_held && m_conflict.empty();
    }
    if (next) {
        deliver(*next);
        {
            std::lock_guard lock(m_mutex);
            m_pending.pop_front();
        }
        m_notify();
        return true;
    }
    if (wantClaim) {
        claimRow();
        return true;
    }
    std::optional<ports::UnitRecord> record;
    {
        std::lock_guard lock(m_mutex);
        if (!m_records.empty())
            record = m_records.front();
    }
    if (record) {
        try {
            deliver(*record);
        } catch (const PgError &e) {
            // A record the server cannot take as it stands (its fields) would stop everything behind it: it
            // stays in the file of the day only.
            const bool unusable = e.kind() == PgError::Kind::Failed &&
                                  (e.sqlstate().rfind("22", 0) == 0 || e.sqlstate().rfind("23", 0) == 0);
            if (!unusable)
                throw;
        }
        std::lock_guard lock(m_mutex);
        m_records.pop_front();
        return true;
    }
    return false;
}

void PgMacPool::deliver(const ports::UnitRecord &r) {
    const auto text = [](const std::u16string &s) { return s.empty() ? PgParam() : PgParam(utf8(s)); };
    m_db.exec(R"sql(
INSERT INTO skarvel.unit_records
    (bench, port, procedure, started, ended, row_idx, mac, switch_serial, result, session_log, unit_id)
VALUES ($1, $2::int, $3, $4::timestamp, $5::timestamp, $6::bigint, $7, $8, $9, $10, $11)
ON CONFLICT (bench, unit_id) DO NOTHING)sql",
              {m_conf.bench, std::to_string(r.port), utf8(ports::unitProcedureName(r.procedure)),
               utf8(r.started), utf8(r.ended), r.row < 0 ? PgParam() : PgParam(std::to_string(r.row)),
               text(r.mac), text(r.switchSerial), utf8(ports::unitResultName(r.result)), text(r.sessionLog),
               r.id.empty() ? utf8(r.started) : utf8(r.id)});
}

void PgMacPool::deliver(const Confirmation &c) {
    const std::string index = std::to_string(c.row.index);
    const PgParam serial = c.switchSerial.empty() ? PgParam() : PgParam(utf8(c.switchSerial));
    if (m_db.exec(kConfirm, {index, m_conf.bench, serial}).affected() == 1)
        return;
    const PgRows now = m_db.exec("SELECT state, bench FROM skarvel.mac_rows WHERE idx = $1", {index});
    if (now.rows() == 1 && now.text(0, 0) == "written" && now.text(0, 1) == m_conf.bench)
        return; // delivered before
    std::lock_guard lock(m_mutex);
    m_conflict = u"第 " + legacy::fromUtf8(index) + u" 行的MAC地址 " + c.row.mac +
                 u" 已写入交换机，但服务器上这一行已不属于本工位（被手工释放或作废后又交给了别处）。"
                 u"请管理员核查这个地址；在此之前本工位不再写MAC地址。";
}

void PgMacPool::claimRow() {
    for (int attempt = 0;; ++attempt) {
        const PgRows r = m_db.exec(kClaim, {m_conf.bench});
        if (r.rows() == 1) {
            ports::PoolRow row{r.number(0, 0), legacy::fromUtf8(r.text(0, 1)),
                               legacy::fromUtf8(r.text(0, 2))};
            std::lock_guard lock(m_mutex);
            if (r.text(0, 3) == "t" && loggedLast(row)) {
                // Confirmed before the program stopped, and not delivered: deliver it, then claim anew.
                m_pending.push_back({row, {}});
                return;
            }
            m_held = row;
            m_wantClaim = false;
            break;
        }
        // None taken: either none is free, or the free ones are being claimed by other benches right now.
        const PgRows free = m_db.exec("SELECT EXISTS (SELECT 1 FROM skarvel.mac_rows WHERE state = 'free')");
        if (free.text(0, 0) != "t") {
            std::lock_guard lock(m_mutex);
            m_exhausted = true;
            m_wantClaim = false;
            break;
        }
        pause(std::chrono::milliseconds(std::min(1 + attempt, 50)));
    }
    m_notify();
}

bool PgMacPool::loggedLast(const ports::PoolRow &row) const {
    const auto log = ports::AppFolder::readFile(m_log);
    return log && lastLine(*log) == row.serial + u"\t" + row.mac + u"\r\n";
}

void PgMacPool::idle() {
    pollfd fds[3] = {{m_db.socket(), POLLIN, 0}, {m_workFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int n = ::poll(fds, 3, static_cast<int>(m_options.heartbeat.count()));
    if (n < 0)
        return;
    if (fds[2].revents)
        throw PgError(PgError::Kind::Interrupted, "stopped");
    if (fds[1].revents) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(m_workFd, &count, sizeof count);
    }
    if (fds[0].revents && !m_db.stillThere())
        throw PgError(PgError::Kind::Lost, "连接已断开");
    if (n == 0)
        m_db.exec("SELECT 1");
}

} // namespace pool
