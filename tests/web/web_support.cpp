/*
 * Test support for the line's web server. `viewerRole` makes a new database role with viewer
 * rights and returns a conninfo that logs in as that role. `Line` builds a fresh pool, imports
 * rows only when asked, and starts a `LineServer` as that viewer on a port of the system's
 * choosing, running on its own thread. `get` fetches one path from that server. The destructor
 * stops the server and then joins the thread.
 */
#include "web/web_support.h"

#include "legacy/text.h"
#include "pool/LineQueries.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <ctime>

namespace webtest {

namespace {
// Numbers each role made in this process, so that every call gets a role name not used before.
std::atomic<int> g_roles{0};
}

std::string viewerRole(const std::string &db) {
    const std::string role = "viewer_" + std::to_string(++g_roles);
    pooltest::createRole(role);
    pool::PgConn c;
    c.open(db, {});
    pool::grantRole(c, role, pool::RoleKind::Viewer);
    // The same database as `db`, but logged in as the new role with the shared password, so pages
    // are served with only viewer rights.
    return db + " user=" + role + " password=" + kSecret;
}

Line::Line(int rows, std::chrono::milliseconds reuse) {
    db = pooltest::freshPool();
    if (rows > 0)
        pooltest::importRows(db, 1, rows);
    viewer = viewerRole(db);
    pool::LineServer::Options o;
    o.conninfo = viewer;
    // Port 0 lets the system pick a free port; the real one is read back once start has succeeded.
    o.port = 0;
    o.reuse = reuse;
    m_server = std::make_unique<pool::LineServer>(o);
    std::u16string why;
    if (!m_server->start(why))
        throw std::runtime_error("the line's server did not start: " + legacy::toUtf8(why));
    port = m_server->port();
    // `stop` in the destructor must come before `join`, or the join would wait on a `run` that
    // never returns.
    m_thread = std::thread([this] { m_server->run(); });
}

Line::~Line() {
    m_server->stop();
    m_thread.join();
}

// Each call opens a new client. If no response arrives, for example on a refused connection or
// after the 30 s timeout, the returned `Got` keeps its default values.
Line::Got Line::get(const std::string &path) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    const auto r = client.Get(path.c_str());
    Got g;
    if (!r)
        return g;
    g.status = r->status;
    g.body = r->body;
    g.type = r->get_header_value("Content-Type");
    g.policy = r->get_header_value("Content-Security-Policy");
    return g;
}

// Local time `seconds` from now, formatted the way the pages show it; -600 gives ten minutes ago.
std::string localTime(long long seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace webtest
