/*
 * Serves a bench's MAC pool from a PostgreSQL server through one background thread, with callers
 * and thread sharing state under m_mutex. Callers post a claim or bind request, confirmations,
 * doubts, unit records and the latest status, then wake the thread through the m_workFd eventfd.
 * They get back either a finished answer or a Waiting or Unavailable claim built from the current
 * trouble texts. The thread connects, takes the bench's name on the server, and then serves the
 * outbox before the request. Records and status go on a separate path with its own retry time, and
 * the destructor signals m_stopFd, which ends every wait, and then joins.
 */
#include "pool/PgMacPool.h"

#include "legacy/text.h"
#include "platform/SessionLogPart.h"
#include "pool/Schema.h"

#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pool {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string utf8(std::u16string_view s) {
    return legacy::toUtf8(s);
}

std::u16string u16(const std::string &s) {
    return legacy::fromUtf8(s);
}

std::u16string number(long long n) {
    return legacy::plainNumber(static_cast<double>(n));
}

// An empty string is sent as SQL NULL, never as empty text.
PgParam orNull(std::u16string_view s) {
    return s.empty() ? PgParam() : PgParam(utf8(s));
}

// Turns a multi-line server message into one line for the texts built here.
std::string oneLine(std::string s) {
    for (auto &c : s)
        if (c == '\n' || c == '\t' || c == '\r')
            c = ' ';
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The server's time (seconds since 1970) as the bench's local time, "2026-12-13 09:03:01".
std::u16string localTime(double epoch) {
    // The cast drops fractional seconds; localtime_r applies the process's time zone.
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return u16(text);
}

// A refusal that says the server is busy: a table locked longer than the bench waits, a statement that ran
// out of time, a deadlock or a serialisation failure, or the server short of resources. The connection stays.
bool busy(const std::string &sqlstate) {
    // Class 53 is matched as a prefix, so any code beginning with "53" counts.
    return sqlstate == "55P03" || sqlstate == "57014" || sqlstate == "40P01" || sqlstate == "40001" ||
           sqlstate.rfind("53", 0) == 0;
}

// A record the server cannot take as it stands (its fields): kept in the file of the day only.
bool unusable(const PgError &e) {
    // Only Failed errors of SQLSTATE classes 22 and 23 count. A lost connection never does, so the
    // record stays queued for the next connection.
    return e.kind() == PgError::Kind::Failed &&
           (e.sqlstate().rfind("22", 0) == 0 || e.sqlstate().rfind("23", 0) == 0);
}

// What became of a row on the server, as the operator reads it.
std::u16string rowNow(const std::string &state, const std::string &bench,
                      const std::string &switchSerial = {}) {
    // An empty state means the server found no such row.
    if (state.empty())
        return u"池中没有这一行";
    if (state == "free")
        return u"已被管理员放回空闲";
    if (state == "claimed")
        return u"已由工位 " + u16(bench) + u" 占用";
    if (state == "written")
        return u"已由工位 " + u16(bench) + u" 写入" +
               (switchSerial.empty() ? std::u16string() : u"序列号为 " + u16(switchSerial) + u" 的交换机");
    if (state == "spoiled")
        return u"已作废";
    if (state == "doubt")
        return u"处于存疑状态（已发给一台交换机而没有确认）";
    return u16(state);
}

// How long the server goes on with a bench's statement, and waits for a lock in it, before it gives up: less
// than the bench waits for its answer, so the bench hears why.
milliseconds statementWait(milliseconds timeout) {
    // Four fifths of the bench's timeout, at least 100 ms; e.g. 10000 ms gives 8000.
    return std::max(milliseconds(100), timeout * 4 / 5);
}
// Three fifths, at least 50 ms; e.g. 10000 ms gives 6000, so a lock wait ends before the statement
// limit, and both end before the bench's own deadline.
milliseconds lockWait(milliseconds timeout) {
    return std::max(milliseconds(50), timeout * 3 / 5);
}

// The SQL state a schema problem is raised with here (not the server's own).
constexpr const char *kSchemaState = "SKVER";

} // namespace

// A serial of at most kSerialMax characters comes back whole. A longer one keeps kSerialMax-1
// characters plus the ellipsis, because cutAt is the index where the kSerialMax-th character
// starts. E.g. were kSerialMax 4, "ABCDEF" gives cutAt 3 and "ABC…".
std::u16string storedSerial(std::u16string_view serial) {
    // Characters as the server counts them: a pair of UTF-16 surrogates is one.
    std::size_t chars = 0, cutAt = 0;
    for (std::size_t i = 0; i < serial.size(); ++i) {
        // A low surrogate right after a high one belongs to the same character and is not counted
        // again.
        const bool low = serial[i] >= 0xDC00 && serial[i] <= 0xDFFF && i > 0 && serial[i - 1] >= 0xD800 &&
                         serial[i - 1] <= 0xDBFF;
        if (low)
            continue;
        ++chars;
        if (chars == kSerialMax)
            cutAt = i;
    }
    if (chars <= kSerialMax)
        return std::u16string(serial);
    return std::u16string(serial.substr(0, cutAt)) + u"…";
}

// Both eventfds exist before the thread starts, because run polls them at once.
PgMacPool::PgMacPool(PoolConf conf, std::function<void()> notify, Options options)
    : m_conf(std::move(conf)), m_notify(std::move(notify)), m_options(options) {
    m_mainStep = m_asideStep = m_connectStep = m_options.retryFirst;
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_workFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

// PgConn was given m_stopFd as its stopFd, so this write also ends a wait inside a statement. The
// descriptors are closed only after the join.
PgMacPool::~PgMacPool() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(m_stopFd, &one, sizeof one);
    m_thread.join();
    ::close(m_stopFd);
    ::close(m_workFd);
}

namespace {
// Adds one to the eventfd counter; it stays readable until idle reads it back to zero.
void wake(int fd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}
} // namespace

// ---- the caller's side ----

bool PgMacPool::same(const Request &a, const Request &b) {
    // Both must be claims, or binds of the same row index, with serials equal after cutting and
    // lowercasing. The row of a claim is not compared.
    return a.bind == b.bind && (!a.bind || a.row.index == b.row.index) &&
           legacy::lcase(storedSerial(a.serial)) == legacy::lcase(storedSerial(b.serial));
}

// Expects m_mutex held. The first trouble wins, in the order conflict, hold, link trouble while
// disconnected; with none, the thread is still at work, so Waiting.
ports::Claim PgMacPool::notNowLocked() const {
    if (!m_conflict.empty())
        return {ports::ClaimState::Unavailable, {}, {}, m_conflict};
    if (!m_hold.empty())
        return {ports::ClaimState::Unavailable, {}, {}, m_hold};
    if (!m_connected && !m_linkTrouble.empty())
        return {ports::ClaimState::Unavailable, {}, {}, m_linkTrouble};
    return {ports::ClaimState::Waiting, {}, {}, {}};
}

ports::MacPool::Opened PgMacPool::open() {
    {
        // A row the server and this bench disagree about stops MAC writing until someone has looked at it.
        std::lock_guard lock(m_mutex);
        if (!m_conflict.empty())
            return {false, m_conflict};
    }
    return {true,
            u"MAC地址取自生产线的MAC池（服务器 " + server() + u"，本工位名称 " + u16(m_conf.bench) + u"）。"};
}

// A ready answer is handed out once; any answer only to the question it answers.
ports::Claim PgMacPool::answerTo(const Request &wanted) {
    std::lock_guard lock(m_mutex);
    if (!m_conflict.empty())
        return notNowLocked();
    if (m_answer && same(m_answer->request, wanted)) {
        ports::Claim c = std::move(m_answer->claim);
        m_answer.reset();
        return c;
    }
    if (!m_request || !same(*m_request, wanted)) {
        m_request = wanted;
        m_answer.reset();
        wake(m_workFd);
    }
    return notNowLocked();
}

ports::Claim PgMacPool::claim(std::u16string_view switchSerial) {
    return answerTo({false, {}, std::u16string(switchSerial)});
}

ports::Claim PgMacPool::bind(const ports::PoolRow &row, const ports::SwitchMark &to) {
    return answerTo({true, row, to.serial});
}

// Drops a ready answer for the same row so it cannot be handed out, and queues the confirmation
// behind earlier ones. It returns true whatever the server later says.
bool PgMacPool::confirm(const ports::PoolRow &row, const ports::SwitchMark &on) {
    std::lock_guard lock(m_mutex);
    m_outbox.push_back({false, row, on.serial, {}});
    if (m_answer && m_answer->claim.row.index == row.index)
        m_answer.reset();
    wake(m_workFd);
    return true;
}

// Goes in the same queue as confirm, marked as a doubt and carrying where the address was found.
void PgMacPool::inDoubt(const ports::PoolRow &row, const ports::SwitchMark &sentTo,
                        std::u16string_view foundAt) {
    std::lock_guard lock(m_mutex);
    m_outbox.push_back({true, row, sentTo.serial, std::u16string(foundAt)});
    if (m_answer && m_answer->claim.row.index == row.index)
        m_answer.reset();
    wake(m_workFd);
}

// Same order as notNowLocked, with the aside path's trouble last.
std::u16string PgMacPool::trouble() const {
    std::lock_guard lock(m_mutex);
    if (!m_conflict.empty())
        return m_conflict;
    if (!m_hold.empty())
        return m_hold;
    if (!m_connected && !m_linkTrouble.empty())
        return m_linkTrouble;
    return m_asideTrouble;
}

// With a session-log folder, the record becomes due logSettle from now; without one it is due at
// once, since the default time point has always passed.
void PgMacPool::add(const ports::UnitRecord &record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
    m_recordsDue.push_back(m_options.folder.empty() ? Clock::time_point()
                                                    : Clock::now() + m_options.logSettle);
    wake(m_workFd);
}

// Only the latest status is kept: a new one replaces one not yet sent.
void PgMacPool::reportStatus(const Status &status) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    wake(m_workFd);
}

std::size_t PgMacPool::undeliveredRecords() const {
    std::lock_guard lock(m_mutex);
    return m_records.size();
}

std::size_t PgMacPool::undelivered() const {
    std::lock_guard lock(m_mutex);
    return m_outbox.size();
}

bool PgMacPool::connected() const {
    std::lock_guard lock(m_mutex);
    return m_connected;
}

// ---- the pool's thread ----

std::u16string PgMacPool::server() const {
    return u16(serverName(m_conf.connection));
}

std::u16string PgMacPool::lostText(const PgError &e) const {
    return u"MAC池服务器 " + server() + u" 现在无法使用：" + u16(oneLine(e.what())) +
           u"。正在自动重新连接，连上之前不写MAC地址。";
}

// A refusal of a server that is there: why, as plainly as the server lets us tell it.
std::u16string PgMacPool::refusedText(const PgError &e) const {
    const std::string &state = e.sqlstate();
    const std::u16string wait =
        u16(secondsText(state == "55P03" ? lockWait(m_options.timeout) : statementWait(m_options.timeout)));
    const std::u16string meanwhile = u"连接还在，稍后自动重试，在此之前不写MAC地址。";
    if (state == kSchemaState)
        return u16(e.what());
    if (state == "42501")
        return u"MAC池服务器 " + server() + u" 拒绝了本工位的数据库角色的权限（" + u16(oneLine(e.primary())) +
               u"）：请管理员执行 skarvel-pool grant 加本工位的角色名，为它设置工位的权限。" + meanwhile;
    if (state == "55P03")
        return u"MAC池服务器 " + server() + u" 上有表被锁住（可能是管理员正在操作），本工位的请求等了 " +
               wait + u" 秒没有等到。" + meanwhile;
    if (busy(state))
        return u"MAC池服务器 " + server() + u" 太忙或太慢：本工位的请求在 " + wait + u" 秒内没有完成（" +
               u16(oneLine(e.primary())) + u"）。" + meanwhile;
    return u"MAC池服务器 " + server() + u" 拒绝了本工位的请求：" + u16(oneLine(e.primary())) + u"。" +
           meanwhile;
}

// Returns the current step and doubles the stored one, capped at retryMax. E.g. with retryFirst 1
// s and retryMax 8 s, successive waits are 1, 2, 4, 8, 8 s.
std::chrono::milliseconds PgMacPool::backoff(std::chrono::milliseconds &step) const {
    const auto now = step;
    step = std::min(step * 2, m_options.retryMax);
    return now;
}

// Notifies only on a change, so repeated retries with the same text stay quiet. m_notify runs
// after the lock is released, so it may call back into methods that take m_mutex.
void PgMacPool::setHold(std::u16string text) {
    {
        std::lock_guard lock(m_mutex);
        if (m_hold == text)
            return;
        m_hold = std::move(text);
    }
    m_notify();
}

// Also marks the pool disconnected; it stays quiet only when already disconnected with the same
// text.
void PgMacPool::setLinkTrouble(std::u16string text) {
    {
        std::lock_guard lock(m_mutex);
        if (m_linkTrouble == text && !m_connected)
            return;
        m_linkTrouble = std::move(text);
        m_connected = false;
    }
    m_notify();
}

// Sleeps up to d, cut short only by stop; work wakeups are not watched here.
void PgMacPool::pause(milliseconds d) {
    pollfd fd{m_stopFd, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(d.count()));
}

// Each pass checks stop, connects when due, takes the bench's name, then works or idles.
void PgMacPool::run() {
    auto nextConnect = Clock::now();
    for (;;) {
        pollfd stop{m_stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0)
            return;
        try {
            if (!m_db.isOpen()) {
                if (Clock::now() < nextConnect) {
                    // The extra millisecond keeps the pause from ending just short of nextConnect
                    // and looping without sleeping.
                    pause(std::chrono::duration_cast<milliseconds>(nextConnect - Clock::now()) +
                          milliseconds(1));
                    continue;
                }
                connect();
            }
            if (!m_named) {
                if (Clock::now() < m_mainRetryAt) {
                    idle();
                    continue;
                }
                takeName();
                // Loops back instead of working, so the stop check runs again and work starts only
                // once the name is held.
                continue;
            }
            if (!work())
                idle();
        } catch (const PgError &e) {
            if (e.kind() == PgError::Kind::Interrupted)
                return;
            // The pending m_request is kept, so its question is asked again on the next session.
            if (e.kind() == PgError::Kind::Lost || e.sqlstate() == "SK001") {
                // Gone, or no longer holding the bench's name: nothing learnt on this connection is handed
                // out.
                m_db.close();
                m_named = false;
                {
                    std::lock_guard lock(m_mutex);
                    m_answer.reset();
                }
                setLinkTrouble(lostText(e));
                nextConnect = Clock::now() + backoff(m_connectStep);
                continue;
            }
            // Any other error, a refusal on the main path, holds it up and backs off its retry.
            mainPathFailed(e);
        }
    }
}

// The stop descriptor passed here lets both the connect and every later wait be broken off. The
// name flag resets because a new session holds no name yet.
void PgMacPool::connect() {
    PgConn::Options o;
    o.applicationName = "skarvel " + m_conf.bench;
    o.stopFd = m_stopFd;
    o.timeout = m_options.timeout;
    m_db.open(m_conf.connection, o);
    m_named = false;
    m_lastTalk = Clock::now();
    // The server gives up on a statement before the bench does: a locked table or a slow server is then told
    // as such, and this connection (with the bench's name) stays instead of leaving a session behind on the
    // server that still holds the name. A transaction is never left open. An idle session whose bench's
    // network went away is found out by the server within half a minute, not the system's two hours.
    m_db.script("SET statement_timeout = " + std::to_string(statementWait(m_options.timeout).count()) +
                "; SET lock_timeout = " + std::to_string(lockWait(m_options.timeout).count()) +
                "; SET idle_in_transaction_session_timeout = 60000; SET tcp_keepalives_idle = 10"
                "; SET tcp_keepalives_interval = 5; SET tcp_keepalives_count = 3");
    // A session whose bench went away while a statement of it ran ends within a second, its name free again
    // (servers from version 14).
    try {
        m_db.exec("SET client_connection_check_interval = 1000");
    } catch (const PgError &e) {
        // Only a refusal of this setting is ignored; a lost connection still goes up to run.
        if (e.kind() != PgError::Kind::Failed)
            throw;
    }
}

// A schema problem is raised as Failed with kSchemaState, and refusedText shows it as its own
// text. bench_connect returns 0 when the name is now this session's, else the process id holding
// it.
void PgMacPool::takeName() {
    const int version = schemaVersion(m_db);
    if (const std::u16string problem = schemaProblem(version); !problem.empty())
        throw PgError(PgError::Kind::Failed, utf8(problem), kSchemaState);
    const int holder =
        static_cast<int>(m_db.exec("SELECT skarvel.bench_connect($1)", {m_conf.bench}).number(0, 0));
    if (holder == 0) {
        m_named = true;
        m_lastPid = m_db.backendPid();
        // The session's start time is kept with its pid, so a later termination matches both and
        // cannot hit another process that reused the pid.
        const PgRows started =
            m_db.exec("SELECT backend_start::text FROM pg_stat_activity WHERE pid = pg_backend_pid()");
        m_lastStart = started.rows() == 1 ? started.text(0, 0) : std::string();
        m_connectStep = m_options.retryFirst;
        {
            std::lock_guard lock(m_mutex);
            m_connected = true;
            m_linkTrouble.clear();
        }
        mainPathWorked();
        m_notify();
        return;
    }
    // Only the previous session of this bench is ended, matched by pid and start time;
    // pg_terminate_backend is given 1000 ms to wait. The name is then retried after retryFirst,
    // without backoff.
    if (holder == m_lastPid && !m_lastStart.empty()) {
        // This bench's own session from before the connection broke, still busy on the server: it is ended.
        setHold(u"本工位上一次的连接还留在MAC池服务器 " + server() +
                u" 上（服务器慢，或有表被锁住，它还没有结束）：正在结束它并重新取得本工位的名称，在此之前不写"
                u"MAC地址。");
        m_db.exec("SELECT pg_terminate_backend(pid, 1000) FROM pg_stat_activity WHERE pid = $1 AND "
                  "backend_start = $2::timestamptz",
                  {std::to_string(holder), m_lastStart});
        m_mainRetryAt = Clock::now() + m_options.retryFirst;
        return;
    }
    setHold(u"另一台工位正以同一名称 " + u16(m_conf.bench) +
            u" 连接着MAC池：每台工位的 pool.conf 要写自己的 bench 名称。在此之前不写MAC地址。");
    // Another bench holds the name, so the retry backs off.
    m_mainRetryAt = Clock::now() + backoff(m_mainStep);
}

void PgMacPool::mainPathWorked() {
    m_mainStep = m_options.retryFirst;
    setHold({});
}

void PgMacPool::mainPathFailed(const PgError &e) {
    setHold(refusedText(e));
    m_mainRetryAt = Clock::now() + backoff(m_mainStep);
}

// The outbox goes before any request, so confirmations and doubts reach the server before a new
// row is asked for, and no request is asked while a conflict stands. An entry is popped only after
// deliver returns, so an error leaves it at the front for the retry.
bool PgMacPool::work() {
    if (Clock::now() >= m_mainRetryAt) {
        std::optional<Outgoing> out;
        std::optional<Request> request;
        {
            std::lock_guard lock(m_mutex);
            if (!m_outbox.empty())
                out = m_outbox.front();
            else if (m_request && m_conflict.empty())
                request = m_request;
        }
        if (out) {
            deliver(*out);
            {
                std::lock_guard lock(m_mutex);
                m_outbox.pop_front();
            }
            mainPathWorked();
            m_notify();
            return true;
        }
        if (request) {
            const auto answer = ask(*request);
            if (!answer) { // the free rows are being claimed by other benches right now
                // Returning true makes run call work again right after the pause instead of
                // idling.
                pause(milliseconds(2));
                return true;
            }
            {
                std::lock_guard lock(m_mutex);
                // The answer is stored only if the same question is still pending; a question
                // changed meanwhile gets no stale answer.
                if (m_request && same(*m_request, *request)) {
                    m_answer = Answer{*request, *answer};
                    m_request.reset();
                }
            }
            mainPathWorked();
            m_notify();
            return true;
        }
    }
    return workAside();
}

// Unit records and the status: a server that refuses them now holds up no row.
bool PgMacPool::workAside() {
    // One item per call: the status when due, else the oldest record whose due time has passed.
    const auto now = Clock::now();
    if (now < m_asideRetryAt)
        return false;
    std::optional<Status> status;
    std::optional<ports::UnitRecord> record;
    {
        std::lock_guard lock(m_mutex);
        if (now >= m_statusAt)
            status = m_status;
        if (!m_records.empty() && now >= m_recordsDue.front())
            record = m_records.front();
    }
    if (!status && !record)
        return false;
    try {
        if (status) {
            deliver(*status);
            m_statusAt = Clock::now() + m_options.statusEvery;
            std::lock_guard lock(m_mutex);
            // The status is cleared only if no newer one arrived while it was sent, so a newer one
            // still goes out.
            if (m_status == status)
                m_status.reset();
        } else {
            try {
                deliver(*record);
            } catch (const PgError &e) {
                // A record the server cannot take is dropped; every other error keeps it queued.
                if (!unusable(e))
                    throw;
            }
            std::lock_guard lock(m_mutex);
            m_records.pop_front();
            m_recordsDue.pop_front();
        }
    } catch (const PgError &e) {
        // Lost and SK001 go up to run to reconnect; any other refusal sets aside trouble and backs
        // off this path only.
        if (e.kind() != PgError::Kind::Failed || e.sqlstate() == "SK001")
            throw;
        const std::u16string text = refusedText(e);
        {
            std::lock_guard lock(m_mutex);
            m_asideTrouble = text;
        }
        m_asideRetryAt = Clock::now() + backoff(m_asideStep);
        m_notify();
        return true;
    }
    // Success resets the step and clears aside trouble, notifying only when there was some.
    m_asideStep = m_options.retryFirst;
    bool cleared = false;
    {
        std::lock_guard lock(m_mutex);
        cleared = !m_asideTrouble.empty();
        m_asideTrouble.clear();
    }
    if (cleared)
        m_notify();
    return true;
}

std::optional<ports::Claim> PgMacPool::ask(const Request &r) {
    m_lastTalk = Clock::now();
    // The server is sent the serial as it stores it, cut if long.
    const std::u16string serial = storedSerial(r.serial);
    // The server keeps a long serial number cut; the switch at hand, when it is the one, is named as it
    // printed itself.
    const auto markSerial = [&](const std::string &stored) {
        const std::u16string s = u16(stored);
        return serial != r.serial && s == serial ? r.serial : s;
    };
    if (r.bind) {
        // Columns read: 0 the answer, 1 to 3 the row when ready, 4 the row's state (NULL when
        // missing), 5 its bench.
        const PgRows b = m_db.exec("SELECT * FROM skarvel.bench_bind($1::bigint, $2)",
                                   {std::to_string(r.row.index), orNull(serial)});
        if (b.text(0, 0) == "ready")
            return ports::Claim{
                ports::ClaimState::Ready, {b.number(0, 1), u16(b.text(0, 2)), u16(b.text(0, 3))}, {}, {}};
        const std::string state = b.null(0, 4) ? std::string() : b.text(0, 4);
        return ports::Claim{ports::ClaimState::Stop,
                            r.row,
                            {},
                            u"第 " + number(r.row.index) + u" 行的MAC地址 " + r.row.mac +
                                u" 在MAC池中已不属于本工位（" + rowNow(state, b.text(0, 5)) +
                                u"），不会发送给这台交换机。"};
    }
    // Columns read: 0 the answer, 1 to 3 the row, 4 and 5 the switch serial and a time in epoch
    // seconds, 6 and 7 the row's state and bench for notlisted.
    const PgRows c = m_db.exec("SELECT * FROM skarvel.bench_claim($1)", {orNull(serial)});
    const std::string answer = c.text(0, 0);
    ports::PoolRow row;
    if (!c.null(0, 1))
        row = {c.number(0, 1), u16(c.text(0, 2)), u16(c.text(0, 3))};
    const auto mark = [&] {
        return ports::SwitchMark{c.null(0, 4) ? std::u16string() : markSerial(c.text(0, 4)),
                                 localTime(std::strtod(c.text(0, 5).c_str(), nullptr))};
    };
    if (answer == "ready")
        return ports::Claim{ports::ClaimState::Ready, row, {}, {}};
    if (answer == "sent")
        return ports::Claim{ports::ClaimState::Sent, row, mark(), {}};
    if (answer == "written")
        return ports::Claim{ports::ClaimState::Written, row, mark(), {}};
    if (answer == "exhausted")
        return ports::Claim{ports::ClaimState::Exhausted, {}, {}, {}};
    if (answer == "notlisted") {
        std::u16string message = u"MAC池的列表按交换机的序列号分配MAC地址，";
        if (row.index >= 0)
            message += u"列表中序列号 " + row.serial + u" 的第 " + number(row.index) + u" 行" +
                       rowNow(c.text(0, 6), c.text(0, 7)) + u"：";
        else
            message += u"列表中没有这台交换机的序列号 " + r.serial + u"：";
        return ports::Claim{ports::ClaimState::NotListed, {}, {}, message + u"不给这台交换机写MAC地址。"};
    }
    // work pauses 2 ms on this and asks again.
    return std::nullopt; // "busy"
}

void PgMacPool::deliver(const Outgoing &o) {
    m_lastTalk = Clock::now();
    const std::string index = std::to_string(o.row.index);
    const PgParam serial = orNull(storedSerial(o.serial));
    // A confirmation or doubt whose row is no longer this bench's sets m_conflict. That text is
    // then what open, every claim and trouble report, and work asks no more rows while it is set.
    if (!o.doubt) {
        const PgRows r = m_db.exec("SELECT * FROM skarvel.bench_confirm($1::bigint, $2)", {index, serial});
        if (r.text(0, 0) != "conflict")
            return;
        std::lock_guard lock(m_mutex);
        m_conflict = u"第 " + u16(index) + u" 行的MAC地址 " + o.row.mac +
                     u" 已写入交换机，但服务器上这一行已不属于本工位（" +
                     rowNow(r.null(0, 1) ? std::string() : r.text(0, 1), r.text(0, 2), r.text(0, 3)) +
                     u"）。请管理员核查这个地址；在此之前本工位不再写MAC地址。";
        return;
    }
    const PgRows r = m_db.exec("SELECT * FROM skarvel.bench_doubt($1::bigint, $2, $3)",
                               {index, serial, orNull(storedSerial(o.found))});
    if (r.text(0, 0) != "conflict")
        return;
    std::lock_guard lock(m_mutex);
    m_conflict = u"第 " + u16(index) + u" 行的MAC地址 " + o.row.mac +
                 u" 已发给一台交换机而没有确认（存疑），但服务器上这一行已不属于本工位（" +
                 rowNow(r.null(0, 1) ? std::string() : r.text(0, 1), r.text(0, 2)) +
                 u"）：这个地址可能在两台交换机上。请管理员核查；在此之前本工位不再写MAC地址。";
}

void PgMacPool::deliver(const ports::UnitRecord &r) {
    m_lastTalk = Clock::now();
    // An empty id falls back to the start time. The session log text is read at send time, not
    // when the record was added.
    m_db.exec("SELECT skarvel.bench_report_unit($1, $2::int, $3, $4::timestamp, $5::timestamp, $6::bigint, "
              "$7, $8, $9, "
              "$10, $11)",
              {r.id.empty() ? utf8(r.started) : utf8(r.id), std::to_string(r.port),
               utf8(ports::unitProcedureName(r.procedure)), utf8(r.started), utf8(r.ended),
               r.row < 0 ? PgParam() : PgParam(std::to_string(r.row)), orNull(r.mac), orNull(r.switchSerial),
               utf8(ports::unitResultName(r.result)), orNull(r.sessionLog), sessionText(r)});
}

// NULL when there is no folder or log name, or when reading gives nothing.
PgParam PgMacPool::sessionText(const ports::UnitRecord &r) const {
    if (m_options.folder.empty() || r.sessionLog.empty())
        return PgParam();
    std::string text = platform::readSessionLogPart(m_options.folder, utf8(r.sessionLog));
    return text.empty() ? PgParam() : PgParam(std::move(text));
}

// Expects m_mutex held. The earliest due time on the aside path, never before its retry time;
// max() when nothing waits.
Clock::time_point PgMacPool::asideDueLocked() const {
    auto due = Clock::time_point::max();
    if (m_status)
        due = m_statusAt;
    if (!m_records.empty())
        due = std::min(due, m_recordsDue.front());
    return std::max(due, m_asideRetryAt);
}

void PgMacPool::deliver(const Status &s) {
    m_lastTalk = Clock::now();
    m_db.exec("SELECT skarvel.bench_report_status($1, $2, $3::bigint, $4::int, $5, $6, $7, $8::timestamp)",
              {orNull(s.procedure), orNull(s.stage), s.row < 0 ? PgParam() : PgParam(std::to_string(s.row)),
               s.watchdog < 0 ? PgParam() : PgParam(std::to_string(s.watchdog)), orNull(s.portState),
               orNull(s.text), orNull(s.switchSerial), orNull(s.switchStarted)});
}

// Waits until the heartbeat is due, or the main retry time when something waits on it, or the
// aside due time, whichever is first. The socket, a work wakeup or stop can end the wait sooner.
void PgMacPool::idle() {
    auto until = m_lastTalk + m_options.heartbeat;
    bool pending = false;
    {
        std::lock_guard lock(m_mutex);
        // Not holding the name counts as pending, so takeName runs again at m_mainRetryAt.
        if (!m_outbox.empty() || (m_request && m_conflict.empty()) || !m_named)
            until = std::min(until, m_mainRetryAt), pending = true;
        if (!m_records.empty() || m_status)
            until = std::min(until, asideDueLocked()), pending = true;
    }
    const auto left =
        std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
    pollfd fds[3] = {{m_db.socket(), POLLIN, 0}, {m_workFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    // The +1 ms rounds up the truncated wait so the poll does not wake just before the due time.
    const int n = ::poll(fds, 3, static_cast<int>(left.count()) + 1);
    if (n < 0)
        return;
    if (fds[2].revents)
        throw PgError(PgError::Kind::Interrupted, "stopped");
    if (fds[1].revents) {
        // Reading resets the eventfd counter so the next poll does not return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(m_workFd, &count, sizeof count);
    }
    // Data on an idle socket is read by stillThere, which also notices a connection the server has
    // closed.
    if (fds[0].revents && !m_db.stillThere())
        throw PgError(PgError::Kind::Lost, "连接已断开");
    // Only a full timeout with nothing pending and the heartbeat due sends SELECT 1, which checks
    // that the session still answers.
    if (n == 0 && !pending && Clock::now() >= m_lastTalk + m_options.heartbeat) {
        m_lastTalk = Clock::now();
        m_db.exec("SELECT 1");
    }
}

} // namespace pool
