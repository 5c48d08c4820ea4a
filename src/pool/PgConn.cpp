/*
 * Wraps libpq's nonblocking interface so that each connect, statement, script and COPY waits on
 * the socket with poll, limited by one deadline per call and by the optional stop descriptor. open
 * drives PQconnectPoll through the handshake. exec, script and copyIn each send their request,
 * flush the queued output, then collect the results, all under the same deadline. A broken
 * connection or a timeout closes the handle and throws Lost, a server refusal throws Failed with
 * its SQLSTATE, and a readable stop descriptor throws Interrupted. Messages pass through redact
 * with the passwords parsed from the connection string.
 */
#include "pool/PgConn.h"

#include "pool/libpq_loaded.h"

#include <libpq-fe.h>

#include <cerrno>
#include <cstdlib>
#include <poll.h>

namespace pool {

namespace {

using Clock = std::chrono::steady_clock;

// libpq error messages end in a newline; e.g. "timeout\n " becomes "timeout".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

void PgResultFree::operator()(pg_result *r) const {
    PQclear(r);
}

// A missing result counts as zero rows instead of being handed to libpq.
int PgRows::rows() const {
    return m_result ? PQntuples(m_result.get()) : 0;
}

// Row and column go to libpq unchecked, so callers keep them below rows() and the column count.
bool PgRows::null(int row, int column) const {
    return PQgetisnull(m_result.get(), row, column) != 0;
}

// The length comes from PQgetlength rather than from the terminator.
std::string PgRows::text(int row, int column) const {
    return std::string(PQgetvalue(m_result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(m_result.get(), row, column)));
}

// libpq gives an empty string for a NULL value, which parses as 0 here, as does any text that is
// not a number.
long long PgRows::number(int row, int column) const {
    return std::strtoll(PQgetvalue(m_result.get(), row, column), nullptr, 10);
}

// PQcmdTuples is empty for commands that report no count; that, and a missing result, both read as
// 0.
long long PgRows::affected() const {
    const char *n = m_result ? PQcmdTuples(m_result.get()) : "";
    return *n ? std::strtoll(n, nullptr, 10) : 0;
}

// libpq's parse error is freed unread, since it may quote the string. An unparsable string yields
// no secrets, and only non-empty values are kept.
std::vector<std::string> connectionSecrets(const std::string &conninfo) {
    std::vector<std::string> secrets;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error);
    if (error)
        PQfreemem(error);
    if (!options)
        return secrets;
    // libpq ends the option array with an entry whose keyword is null.
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        const std::string_view key = o->keyword;
        if ((key == "password" || key == "sslpassword") && o->val && *o->val)
            secrets.emplace_back(o->val);
    }
    PQconninfoFree(options);
    return secrets;
}

// Each match is replaced and the search resumes just past the three stars, so the inserted text is
// not scanned again; e.g. secret "pw" turns "a pw b pw" into "a *** b ***".
std::string redact(std::string text, const std::vector<std::string> &secrets) {
    for (const auto &secret : secrets) {
        // find of an empty string matches at every position and would never finish.
        if (secret.empty())
            continue;
        for (auto p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 3))
            text.replace(p, secret.size(), "***");
    }
    return text;
}

// Joins host, port and database as host:port/db and leaves out any empty part; e.g. host=db1
// port=5432 dbname=mac gives "db1:5432/mac". User and password keys are never read.
std::string serverName(const std::string &conninfo) {
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error);
    if (error)
        PQfreemem(error);
    if (!options)
        return {};
    std::string host, port, db;
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        const std::string_view key = o->keyword;
        const std::string value = o->val ? o->val : "";
        // hostaddr is taken only while no host has been seen; a later host entry replaces it.
        if (key == "host" || (key == "hostaddr" && host.empty()))
            host = value;
        else if (key == "port")
            port = value;
        else if (key == "dbname")
            db = value;
    }
    PQconninfoFree(options);
    // With no host in the string, the PGHOST environment variable is used, else the text
    // "localhost".
    if (host.empty())
        host = std::getenv("PGHOST") ? std::getenv("PGHOST") : "localhost";
    return host + (port.empty() ? "" : ":" + port) + (db.empty() ? "" : "/" + db);
}

// Valid means only that PQconninfoParse returned options. Its error text is freed without being
// read.
bool connectionStringValid(const std::string &conninfo) {
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(conninfo.c_str(), &error);
    if (error)
        PQfreemem(error);
    if (options)
        PQconninfoFree(options);
    return options != nullptr;
}

// Escapes the four characters that would otherwise end a field or a row in COPY text; e.g. a TAB
// inside the value becomes backslash-t. Every other byte, multi-byte UTF-8 included, passes
// unchanged.
void appendCopyField(std::string &out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out.push_back(c);
        }
    }
}

PgConn::~PgConn() {
    close();
}

// Leaves m_conn null, so isOpen turns false and a second close does nothing.
void PgConn::close() {
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
}

// Empty without a connection; otherwise libpq's last message, redacted and with its newline
// removed.
std::string PgConn::lastError() const {
    return trimmed(redact(m_conn ? PQerrorMessage(m_conn) : "", m_secrets));
}

// Every Lost error leaves the connection closed, so the next pass of the caller has to open again.
void PgConn::lost(const std::string &what) {
    close();
    throw PgError(PgError::Kind::Lost, what);
}

int PgConn::socket() const {
    return m_conn ? PQsocket(m_conn) : -1;
}

int PgConn::backendPid() const {
    return m_conn ? PQbackendPID(m_conn) : 0;
}

// Whole seconds print bare; anything else rounds to tenths. E.g. 8000 ms gives "8", 800 gives
// "0.8", and 1234 gives (1234+50)/100 = 12 tenths, which prints "1.2".
std::string secondsText(std::chrono::milliseconds wait) {
    const long long ms = wait.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000);
    const long long tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Unlike serverName, this reads what the live connection uses, and the slash is always present.
std::string PgConn::where() const {
    if (!m_conn)
        return {};
    const std::string host = PQhost(m_conn) ? PQhost(m_conn) : "";
    const std::string port = PQport(m_conn) ? PQport(m_conn) : "";
    const std::string db = PQdb(m_conn) ? PQdb(m_conn) : "";
    return host + (port.empty() ? "" : ":" + port) + "/" + db;
}

// The time left is recomputed on every pass, so a retry after EINTR does not stretch the deadline.
// The +1 ms rounds up the truncated remainder so the poll does not wake just short of the deadline
// and spin.
void PgConn::waitSocket(Wait wait, Clock::time_point deadline) {
    for (;;) {
        const int fd = PQsocket(m_conn);
        if (fd < 0)
            lost(lastError());
        pollfd fds[2] = {{fd, static_cast<short>(wait == Wait::Read ? POLLIN : POLLOUT), 0},
                         {m_options.stopFd, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Running out of time counts as a lost connection; the message quotes the configured
        // timeout, not the time left.
        if (left.count() <= 0)
            lost("服务器在 " + secondsText(m_options.timeout) + " 秒内没有回答");
        const int n = ::poll(fds, m_options.stopFd >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            lost("poll failed");
        // Stop is checked before the socket, so it wins even when data arrived at the same moment.
        if (m_options.stopFd >= 0 && (fds[1].revents & POLLIN)) {
            close();
            throw PgError(PgError::Kind::Interrupted, "stopped");
        }
        // Any revents, including an error or hangup, returns; the next libpq call finds out what
        // happened.
        if (fds[0].revents)
            return;
    }
}

void PgConn::open(const std::string &conninfo, const Options &options) {
    close();
    m_options = options;
    if (const char *problem = libpqProblem())
        throw PgError(PgError::Kind::Lost, std::string("PostgreSQL 客户端库 libpq 无法加载：") + problem);
    // Secrets are read first so that even this open's own errors come out redacted.
    m_secrets = connectionSecrets(conninfo);
    if (!connectionStringValid(conninfo))
        throw PgError(PgError::Kind::Lost, "连接字符串无法解析");
    // The program's own name comes first, so a name in the connection string wins.
    const char *keys[] = {"application_name", "dbname", nullptr};
    // The third argument sets expand_dbname, so libpq parses the whole string given as dbname as a
    // connection string.
    const char *values[] = {m_options.applicationName.c_str(), conninfo.c_str(), nullptr};
    m_conn = PQconnectStartParams(keys, values, 1);
    if (!m_conn)
        throw PgError(PgError::Kind::Lost, "out of memory");
    if (PQstatus(m_conn) == CONNECTION_BAD)
        lost(lastError());
    // One deadline covers the whole handshake, however many round trips it takes.
    const auto deadline = Clock::now() + m_options.timeout;
    // Starting as WRITING makes the first pass wait until the socket is writable, as libpq expects
    // after PQconnectStart.
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED)
            lost(lastError());
        waitSocket(status == PGRES_POLLING_READING ? Wait::Read : Wait::Write, deadline);
        status = PQconnectPoll(m_conn);
    }
    // In nonblocking mode PQflush and PQputCopyData return instead of blocking, so every write
    // goes through waitSocket and can be broken off.
    if (PQsetnonblocking(m_conn, 1) != 0)
        lost(lastError());
}

// Input is consumed only while libpq reports busy. Results are then taken until PQgetResult
// returns null.
PgRows PgConn::collect(Clock::time_point deadline) {
    std::unique_ptr<pg_result, PgResultFree> kept;
    for (;;) {
        while (PQisBusy(m_conn)) {
            waitSocket(Wait::Read, deadline);
            if (!PQconsumeInput(m_conn))
                lost(lastError());
        }
        PGresult *r = PQgetResult(m_conn);
        if (!r)
            break;
        const ExecStatusType s = PQresultStatus(r);
        // The first failure is the one that tells; otherwise the last result.
        if (!kept || PQresultStatus(kept.get()) != PGRES_FATAL_ERROR)
            kept.reset(r);
        else
            PQclear(r);
        // During COPY, PQgetResult keeps returning the COPY state instead of null, so the loop
        // stops on that result and returns it.
        if (s == PGRES_COPY_IN || s == PGRES_COPY_OUT)
            break;
    }
    // No result at all means the connection failed before answering.
    if (!kept)
        lost(lastError());
    const ExecStatusType s = PQresultStatus(kept.get());
    if (s == PGRES_FATAL_ERROR || s == PGRES_BAD_RESPONSE || s == PGRES_NONFATAL_ERROR) {
        const char *state = PQresultErrorField(kept.get(), PG_DIAG_SQLSTATE);
        std::string message = trimmed(redact(PQresultErrorMessage(kept.get()), m_secrets));
        // A failure that also broke the connection becomes Lost, so the caller reconnects rather
        // than treating it as a refusal.
        if (PQstatus(m_conn) == CONNECTION_BAD)
            lost(message.empty() ? lastError() : message);
        const char *primary = PQresultErrorField(kept.get(), PG_DIAG_MESSAGE_PRIMARY);
        throw PgError(PgError::Kind::Failed, message, state ? state : "",
                      primary ? trimmed(redact(primary, m_secrets)) : std::string());
    }
    return PgRows(kept.release());
}

// Parameter types are left to the server and every value is sent as text. A nullopt becomes a null
// pointer, which libpq sends as SQL NULL.
PgRows PgConn::exec(std::string_view sql, const std::vector<PgParam> &params) {
    if (!m_conn)
        throw PgError(PgError::Kind::Lost, "没有连接");
    std::vector<const char *> values;
    values.reserve(params.size());
    for (const auto &p : params)
        values.push_back(p ? p->c_str() : nullptr);
    const std::string statement(sql);
    if (!PQsendQueryParams(m_conn, statement.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        lost(lastError());
    const auto deadline = Clock::now() + m_options.timeout;
    flush(deadline);
    return collect(deadline);
}

// PQsendQuery accepts several statements separated by semicolons but no parameters. The results
// are dropped, and only a failure throws.
void PgConn::script(std::string_view sql) {
    if (!m_conn)
        throw PgError(PgError::Kind::Lost, "没有连接");
    const std::string statements(sql);
    if (!PQsendQuery(m_conn, statements.c_str()))
        lost(lastError());
    const auto deadline = Clock::now() + m_options.timeout;
    flush(deadline);
    collect(deadline);
}

// PQflush returns 1 while output is still queued. Input is consumed between waits so that a server
// that is itself sending does not stall the flush.
void PgConn::flush(Clock::time_point deadline) {
    for (int r; (r = PQflush(m_conn)) != 0;) {
        if (r < 0)
            lost(lastError());
        waitSocket(Wait::Write, deadline);
        if (!PQconsumeInput(m_conn))
            lost(lastError());
    }
}

void PgConn::copyIn(std::string_view sql, std::string_view data) {
    if (!m_conn)
        throw PgError(PgError::Kind::Lost, "没有连接");
    const std::string statement(sql);
    if (!PQsendQueryParams(m_conn, statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
        lost(lastError());
    const auto deadline = Clock::now() + m_options.timeout;
    flush(deadline);
    {
        // collect returns on the COPY_IN result, or throws when the server refuses the statement.
        PgRows start = collect(deadline); // throws when COPY is refused
        (void)start;
    }
    constexpr std::size_t kChunk = 256 * 1024;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(kChunk, data.size() - at);
        const int r = PQputCopyData(m_conn, data.data() + at, static_cast<int>(n));
        if (r < 0)
            lost(lastError());
        // 0 means the nonblocking buffer is full; the same piece is sent again once the socket is
        // writable, and at is not advanced.
        if (r == 0) {
            waitSocket(Wait::Write, deadline);
            if (!PQconsumeInput(m_conn))
                lost(lastError());
            continue;
        }
        at += n;
    }
    // A null message ends the copy normally; 0 means retry once the socket is writable.
    for (int r; (r = PQputCopyEnd(m_conn, nullptr)) != 1;) {
        if (r < 0)
            lost(lastError());
        waitSocket(Wait::Write, deadline);
    }
    flush(deadline);
    collect(deadline);
}

// Reads what arrived while idle; a failed read or a bad status closes the connection.
// Notifications are freed unread so they do not pile up.
bool PgConn::stillThere() {
    if (!m_conn)
        return false;
    if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
        close();
        return false;
    }
    while (PGnotify *n = PQnotifies(m_conn))
        PQfreemem(n);
    return true;
}

} // namespace pool
