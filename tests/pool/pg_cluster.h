// A private PostgreSQL server for tests and benchmarks: Debian's server binaries, a cluster in a temporary
// folder, reached through a Unix socket in that folder only (no TCP). Run as root, the server runs as the
// unprivileged user "postgres" (PostgreSQL refuses to run as root). It is stopped and its folder removed when
// the object goes, and also when the process that made it dies without tidying up: a small watcher process
// stops the server once the maker's end of a pipe closes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pgtest {

class Cluster {
public:
    struct Options {
        // On: every commit is flushed to disk, as on a real server (benchmarks). Off: the operating system
        // keeps the files (tests); a server killed in immediate mode still loses no committed transaction.
        bool durable = false;
    };
    // Creates and starts the cluster; throws std::runtime_error with the server's own words on failure.
    Cluster() : Cluster(Options{}) {}
    explicit Cluster(Options options);
    ~Cluster();
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    // A new empty database; returns its connection string.
    std::string createDatabase(const std::string &name);
    // The connection string of a database on this server (superuser, over the socket).
    std::string conninfo(const std::string &database) const;

    // Stops the server: "fast" (sessions ended cleanly) or "immediate" (as a crash: no shutdown checkpoint).
    void stop(const std::string &mode = "fast");
    void start();
    bool running() const { return m_running; }
    const std::string &folder() const { return m_folder; }
    const std::string &socketFolder() const { return m_folder; }

private:
    int pgctl(const std::string &action, const std::string &mode = {});
    int run(const std::string &program, const std::vector<std::string> &args);

    Options m_options;
    std::string m_bin;    // the server's binaries
    std::string m_folder; // the temporary folder: data/, the socket, the server's log
    bool m_asPostgres = false;
    bool m_running = false;
    int m_watcher = -1; // write end of the pipe the watcher process waits on
    pid_t m_watcherPid = -1;
};

} // namespace pgtest
