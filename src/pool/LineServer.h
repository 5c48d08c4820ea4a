// The line's view over HTTP (cpp-httplib): the line page, its refreshing part, the trace of a switch or an
// address, and the page's own script and style sheet. Every request reads the pool's server through a
// read-only role; the pages themselves are made by web/pages.h from what the queries give.
#pragma once

#include "pool/PgConn.h"

#include <chrono>
#include <memory>
#include <string>

namespace pool {

class LineServer {
public:
    struct Options {
        std::string conninfo;
        std::string host = "127.0.0.1";
        int port = 8080;                          // 0: any free port
        std::chrono::milliseconds timeout{10000}; // longest wait for the pool's server
        // The line's part is read at most this often; requests in between get the same (many watchers, one
        // reading). Zero: every request reads.
        std::chrono::milliseconds reuse{1000};
        int threads = 16; // connections served at once (a watching browser keeps one)
    };
    explicit LineServer(Options options);
    ~LineServer();
    LineServer(const LineServer &) = delete;
    LineServer &operator=(const LineServer &) = delete;

    // Checks the role on the pool's server and takes the address; false with the reason (no secret in it).
    bool start(std::u16string &why);
    int port() const;
    // Serves until stop() (from any thread or a signal-waiting thread).
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace pool
