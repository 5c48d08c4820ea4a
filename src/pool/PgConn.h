// A connection to the pool's PostgreSQL server through libpq. Every statement has its values bound (never
// written into the SQL), and every wait for the server can be broken off: by a deadline, and by a file
// descriptor that becomes readable (the pool's thread is told to stop).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pool {

class PgError : public std::runtime_error {
public:
    enum class Kind {
        Lost,        // the server cannot be reached or the connection broke (or a wait ran out)
        Failed,      // the server refused the statement (sqlstate says why)
        Interrupted, // the wait was broken off by the stop descriptor
    };
    PgError(Kind kind, const std::string &message, std::string sqlstate = {}, std::string primary = {})
        : std::runtime_error(message), m_kind(kind), m_sqlstate(std::move(sqlstate)),
          m_primary(std::move(primary)) {}
    Kind kind() const { return m_kind; }
    const std::string &sqlstate() const { return m_sqlstate; }
    // The server's one-line message without its severity, context or position ("permission denied for
    // table mac_rows"); else the whole message.
    std::string primary() const { return m_primary.empty() ? what() : m_primary; }

private:
    Kind m_kind;
    std::string m_sqlstate;
    std::string m_primary;
};

struct PgResultFree {
    void operator()(pg_result *r) const;
};
// A statement's result rows: text values, row by row.
class PgRows {
public:
    explicit PgRows(pg_result *r) : m_result(r) {}
    int rows() const;
    bool null(int row, int column) const;
    std::string text(int row, int column) const;
    long long number(int row, int column) const;
    // Rows a data-changing statement touched.
    long long affected() const;

private:
    std::unique_ptr<pg_result, PgResultFree> m_result;
};

using PgParam = std::optional<std::string>; // nullopt: SQL NULL

// The secrets a connection string holds (password, SSL key password), to be kept out of every message.
std::vector<std::string> connectionSecrets(const std::string &conninfo);
// `text` with each of the secrets replaced.
std::string redact(std::string text, const std::vector<std::string> &secrets);
// The server a connection string names, as the operator may read it: host (or socket folder), port and
// database; never the user or a password.
std::string serverName(const std::string &conninfo);
// Whether libpq reads the connection string (key=value words or a postgresql:// URI). No detail is given:
// libpq's own message may quote a password.
bool connectionStringValid(const std::string &conninfo);

class PgConn {
public:
    struct Options {
        std::string applicationName = "skarvel";
        int stopFd = -1; // readable: break off any wait
        std::chrono::milliseconds timeout{10000};
    };

    PgConn() = default;
    ~PgConn();
    PgConn(const PgConn &) = delete;
    PgConn &operator=(const PgConn &) = delete;

    // Connects; throws PgError (Lost when the server cannot be reached or refuses the login).
    void open(const std::string &conninfo, const Options &options);
    bool isOpen() const { return m_conn != nullptr; }
    void close();

    // One statement, values bound as text. Throws PgError.
    PgRows exec(std::string_view sql, const std::vector<PgParam> &params = {});
    // Several statements without values (a schema step), as one request. Throws PgError.
    void script(std::string_view sql);
    // COPY ... FROM STDIN with `data` in COPY's text format. Throws PgError.
    void copyIn(std::string_view sql, std::string_view data);
    // Runs what the server sent while the connection was idle; false when the connection is gone.
    bool stillThere();
    int socket() const;
    // The server process of this connection (0: none).
    int backendPid() const;
    // The server as the operator may read it: host (or socket folder), port and database, no user or
    // password.
    std::string where() const;

private:
    enum class Wait { Read, Write };
    void waitSocket(Wait wait, std::chrono::steady_clock::time_point deadline);
    PgRows collect(std::chrono::steady_clock::time_point deadline);
    void flush(std::chrono::steady_clock::time_point deadline);
    [[noreturn]] void lost(const std::string &what);
    std::string lastError() const;

    pg_conn *m_conn = nullptr;
    Options m_options;
    std::vector<std::string> m_secrets;
};

// A wait as the operator reads it: "10", "0.8" (seconds).
std::string secondsText(std::chrono::milliseconds wait);

// Quotes `text` for COPY's text format (backslash, TAB, CR and LF escaped).
void appendCopyField(std::string &out, std::string_view text);

} // namespace pool
