/*
 * Serves the line dashboard over HTTP with cpp-httplib: the full page at "/", its refreshable
 * fragment at "/line", a switch or address trace at "/unit", and the page's own script and style
 * sheet. Handlers share a small pool of read-only database connections, and the line pages share
 * one cached reading that is reused for options.reuse. start must succeed before run: it checks
 * the schema version and the role, then binds the port; run blocks while listening, and stop ends
 * it. Database errors become a 503 page, with their detail written only to standard error and the
 * connection's secrets redacted.
 */
#include "pool/LineServer.h"

#include "legacy/text.h"
#include "pool/LineQueries.h"
#include "pool/Schema.h"
#include "web/pages.h"

#include <httplib.h>

#include <iostream>
#include <mutex>
#include <optional>
#include <vector>

namespace pool {

namespace {

using Clock = std::chrono::steady_clock;

// Applied to every response; no-store makes each refresh fetch fresh data instead of a cached
// page.
void secure(httplib::Response &res) {
    // Nothing but this server's own script and style sheet runs or loads, whatever a page holds.
    res.set_header(
        "Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
        "form-action 'self'; base-uri 'none'; frame-ancestors 'none'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
}

void html(httplib::Response &res, std::string body, int status = 200) {
    secure(res);
    res.status = status;
    res.set_content(std::move(body), "text/html; charset=utf-8");
}

} // namespace

struct LineServer::Impl {
    Options options;
    // The parts of the connection string that redact removes from every logged or shown error.
    std::vector<std::string> secrets;
    httplib::Server http;
    int port = -1;

    std::mutex connMutex;
    std::vector<std::unique_ptr<PgConn>> idle;

    std::mutex lineMutex; // one reading of the line at a time; the others take what it read
    std::optional<web::LineData> line;
    DayCounts counts; // the day's chart, kept up to date between readings
    Clock::time_point lineAt{};

    // The lock covers only taking an idle connection; a new one is opened outside it, so a slow
    // connect does not hold up other threads.
    std::unique_ptr<PgConn> take() {
        {
            std::lock_guard lock(connMutex);
            if (!idle.empty()) {
                auto c = std::move(idle.back());
                idle.pop_back();
                return c;
            }
        }
        auto c = std::make_unique<PgConn>();
        PgConn::Options o;
        o.applicationName = "skarvel-pool serve";
        o.timeout = options.timeout;
        c->open(options.conninfo, o);
        // The view only reads: the session refuses any change, and gives up where the page would.
        c->script("SET default_transaction_read_only = on; SET statement_timeout = " +
                  std::to_string(options.timeout.count()) +
                  "; SET lock_timeout = " + std::to_string(options.timeout.count()));
        return c;
    }
    // A closed connection is dropped, and at most 4 idle connections are kept; any more are
    // destroyed here.
    void giveBack(std::unique_ptr<PgConn> c) {
        if (!c || !c->isOpen())
            return;
        std::lock_guard lock(connMutex);
        if (idle.size() < 4)
            idle.push_back(std::move(c));
    }
    // Runs `f` on a connection; a connection that broke is replaced once.
    template <class F> auto withDb(F f) {
        // A Lost error on the first attempt loops to a fresh connection. The broken one is
        // destroyed as c leaves scope, as is a connection whose call threw any other error. A
        // second Lost error, or any other kind, is rethrown.
        for (int attempt = 0;; ++attempt) {
            std::unique_ptr<PgConn> c = take();
            try {
                auto r = f(*c);
                giveBack(std::move(c));
                return r;
            } catch (const PgError &e) {
                if (e.kind() != PgError::Kind::Lost || attempt > 0)
                    throw;
            }
        }
    }

    // lineMutex lets one thread read while the others wait and then receive its result. counts is
    // touched only under this lock. A reuse of 0 reads on every request. If readLine throws, line
    // and lineAt keep their old values, so the next request tries again.
    web::LineData readLineNow() {
        std::lock_guard lock(lineMutex);
        const auto now = Clock::now();
        if (!line || options.reuse.count() == 0 || now - lineAt >= options.reuse) {
            line = withDb([this](PgConn &db) { return readLine(db, localNow(), &counts); });
            lineAt = now;
        }
        return *line;
    }

    void trouble(httplib::Response &res, const PgError &e) {
        std::cerr << "skarvel-pool serve: " << redact(e.what(), secrets) << '\n';
        html(res,
             web::messagePage(
                 "MAC池服务器现在无法读取",
                 "看板读取MAC池服务器时出错，请稍后再试；详细原因记录在看板服务器的标准错误输出中。"),
             503);
    }

    void routes() {
        http.Get("/", [this](const httplib::Request &, httplib::Response &res) {
            try {
                html(res, web::linePage(readLineNow()));
            } catch (const PgError &e) {
                trouble(res, e);
            }
        });
        http.Get("/line", [this](const httplib::Request &, httplib::Response &res) {
            try {
                html(res, web::lineFragment(readLineNow()));
            } catch (const PgError &e) {
                trouble(res, e);
            }
        });
        http.Get("/unit", [this](const httplib::Request &req, httplib::Response &res) {
            // When both parameters are given, the serial number wins.
            const std::string serial = req.get_param_value("serial"), mac = req.get_param_value("mac");
            if (serial.empty() && mac.empty()) {
                html(res, web::askPage());
                return;
            }
            const bool bySerial = !serial.empty();
            const std::string key = bySerial ? serial : mac;
            // Measured in bytes, and checked before any query runs.
            if (key.size() > 1000) {
                html(res, web::messagePage("查找的内容太长", "序列号或MAC地址最多 1000 个字节。"), 400);
                return;
            }
            try {
                html(res, web::unitPage(withDb([&](PgConn &db) { return readTrace(db, bySerial, key); })));
            } catch (const PgError &e) {
                trouble(res, e);
            }
        });
        http.Get("/app.js", [](const httplib::Request &, httplib::Response &res) {
            secure(res);
            res.set_content(std::string(web::pageScript()), "text/javascript; charset=utf-8");
        });
        http.Get("/style.css", [](const httplib::Request &, httplib::Response &res) {
            secure(res);
            res.set_content(std::string(web::pageStyle()), "text/css; charset=utf-8");
        });
        // Only a 404 is replaced with the dashboard's own page; other statuses keep the library's
        // response.
        http.set_error_handler([](const httplib::Request &, httplib::Response &res) {
            if (res.status == 404)
                html(res, web::messagePage("没有这个页面", "看板只有生产线页面（/）和追踪页面（/unit）。"),
                     404);
        });
        // Catches anything a handler did not turn into a page. Only a std::exception's message can
        // be logged; any other exception still gets the 500 page.
        http.set_exception_handler(
            [this](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
                try {
                    std::rethrow_exception(ep);
                } catch (const std::exception &e) {
                    std::cerr << "skarvel-pool serve: " << redact(e.what(), secrets) << '\n';
                } catch (...) {
                }
                html(res, web::messagePage("看板出错", "看板处理这个请求时出错。"), 500);
            });
    }
};

LineServer::LineServer(Options options) : m(std::make_unique<Impl>()) {
    m->options = std::move(options);
    m->secrets = connectionSecrets(m->options.conninfo);
    // At least two threads, whatever the options ask for.
    const int threads = std::max(2, m->options.threads);
    m->http.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    m->http.set_payload_max_length(64 * 1024);
    m->http.set_read_timeout(10, 0);
    m->http.set_write_timeout(10, 0);
    // One request a connection: a browser's refresh opens a new one on the loopback address, which costs less
    // than the library's watch over an idle kept-alive connection (it wakes every 10 ms), and a watching
    // browser holds no thread of the server between its refreshes.
    m->http.set_keep_alive_max_count(1);
    m->routes();
}

LineServer::~LineServer() {
    stop();
}

// The schema and the role are checked before binding, so a wrong schema version or a role that
// could change the pool never opens a port.
bool LineServer::start(std::u16string &why) {
    try {
        const std::u16string problem = m->withDb([](PgConn &db) {
            const int version = schemaVersion(db);
            if (const auto p = schemaProblem(version); !p.empty())
                return p;
            return viewerProblem(db);
        });
        if (!problem.empty()) {
            why = problem;
            return false;
        }
    } catch (const PgError &e) {
        why = u"连不上MAC池服务器 " + legacy::fromUtf8(serverName(m->options.conninfo)) + u"：" +
              legacy::fromUtf8(redact(e.what(), m->secrets));
        return false;
    }
    // Port 0 takes any free port, and port() then reports which one. A failed bind leaves port at
    // -1, or at bind_to_any_port's negative result.
    if (m->options.port == 0) {
        m->port = m->http.bind_to_any_port(m->options.host);
    } else if (m->http.bind_to_port(m->options.host, m->options.port)) {
        m->port = m->options.port;
    }
    if (m->port <= 0) {
        why = u"无法在 " + legacy::fromUtf8(m->options.host) + u":" + legacy::plainNumber(m->options.port) +
              u" 上监听（地址不对，或端口已被占用）。";
        return false;
    }
    return true;
}

int LineServer::port() const {
    return m->port;
}

// Needs start's successful bind; blocks until stop.
void LineServer::run() {
    m->http.listen_after_bind();
}

// Also called by the destructor, so the listener ends before Impl is destroyed.
void LineServer::stop() {
    m->http.stop();
}

} // namespace pool
