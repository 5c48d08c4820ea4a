// What the line view's tests share: a pool with a read-only role and the line's server on a free port of the
// loopback address, and plain HTTP requests to it.
#pragma once

#include "pool/LineServer.h"
#include "pool/pool_support.h"

#include <memory>
#include <string>
#include <thread>

namespace webtest {

using namespace std::chrono_literals;

// A password in the viewer's connection string: the trust login of the test server never asks for it, so it
// must simply never show.
inline constexpr const char *kSecret = "Pw-never-shown-7731";

class Line {
public:
    explicit Line(int rows = 50, std::chrono::milliseconds reuse = 0ms);
    ~Line();
    std::string db;     // the administrator's (superuser) connection string
    std::string viewer; // the read-only role's
    int port = 0;

    struct Got {
        int status = 0;
        std::string body, type, policy;
    };
    Got get(const std::string &path) const;

private:
    std::unique_ptr<pool::LineServer> m_server;
    std::thread m_thread;
};

// A new read-only role for the pool (roles are the whole server's: each its own name); its connection string.
std::string viewerRole(const std::string &db);
// Today's local time shifted by `seconds`, "2026-12-14 09:03:01".
std::string localTime(long long seconds = 0);
bool has(const std::string &text, const std::string &part);

} // namespace webtest
