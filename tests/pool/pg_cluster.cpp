#include "pool/pg_cluster.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pgtest {

namespace fs = std::filesystem;

namespace {

// The newest server of Debian's packages (/usr/lib/postgresql/<version>/bin), or SKARVEL_PG_BIN.
std::string serverBinaries() {
    if (const char *bin = std::getenv("SKARVEL_PG_BIN"))
        return bin;
    int best = -1;
    std::string found;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        const auto bin = entry.path() / "bin";
        const int version = std::atoi(entry.path().filename().c_str());
        if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl") && version > best) {
            best = version;
            found = bin.string();
        }
    }
    if (found.empty())
        throw std::runtime_error(
            "no PostgreSQL server in /usr/lib/postgresql/*/bin: install Debian's package "
            "postgresql (scripts/install-deps.sh does)");
    return found;
}

std::string readFile(const fs::path &p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tail(const std::string &s, std::size_t n = 3000) {
    return s.size() > n ? s.substr(s.size() - n) : s;
}

} // namespace

Cluster::Cluster(Options options) : m_options(options), m_bin(serverBinaries()) {
    char pattern[] = "/tmp/skarvel-pg.XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("cannot make a temporary folder for the test server");
    m_folder = pattern;
    m_asPostgres = ::geteuid() == 0;
    if (m_asPostgres) {
        const passwd *pw = ::getpwnam("postgres");
        if (!pw) {
            fs::remove_all(m_folder);
            throw std::runtime_error(
                "running as root, and there is no user \"postgres\" to run the test server: "
                "install Debian's package postgresql (scripts/install-deps.sh does)");
        }
        if (::chown(m_folder.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            fs::remove_all(m_folder);
            throw std::runtime_error("cannot give the test server's folder to the user postgres");
        }
    }
    const std::string data = m_folder + "/data";
    if (run(m_bin + "/initdb", {"-D", data, "-A", "trust", "-U", "postgres", "-E", "UTF8", "--locale=C",
                                "--no-sync", "--no-instructions"}) != 0) {
        const std::string log = readFile(m_folder + "/commands.log");
        fs::remove_all(m_folder);
        throw std::runtime_error("initdb failed:\n" + tail(log));
    }
    {
        std::ofstream conf(data + "/postgresql.conf", std::ios::app);
        conf << "\n# private test server: socket in its own folder only, no TCP\n"
             << "listen_addresses = ''\n"
             << "unix_socket_directories = '" << m_folder << "'\n"
             << "port = 5432\n"
             << "max_connections = 100\n"
             << "log_min_messages = warning\n"
             << "log_connections = off\n";
        // Commits stay synchronous either way: a server killed in immediate mode keeps every committed
        // transaction (they are in the operating system's hands); only a machine crash could lose them.
        if (!m_options.durable)
            conf << "fsync = off\nfull_page_writes = off\n";
    }
    start();

    // The watcher: stops the server and removes the folder when this process goes, however it goes.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string script = "read _; pidfile='" + data +
                               "/postmaster.pid'; if [ -f \"$pidfile\" ]; then pid=$(head -n1 \"$pidfile\"); "
                               "kill -QUIT \"$pid\" 2>/dev/null; n=0; while kill -0 \"$pid\" 2>/dev/null && "
                               "[ $n -lt 100 ]; do sleep 0.1; n=$((n+1)); done; fi; rm -rf '" +
                               m_folder + "'";
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::setsid();
        ::dup2(fds[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::closefrom(3);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    m_watcher = fds[1];
    m_watcherPid = watcher;
}

Cluster::~Cluster() {
    if (m_running)
        stop("fast");
    std::error_code ec;
    fs::remove_all(m_folder, ec);
    if (m_watcher >= 0) {
        ::close(m_watcher);
        if (m_watcherPid > 0)
            ::waitpid(m_watcherPid, nullptr, 0);
    }
}

int Cluster::run(const std::string &program, const std::vector<std::string> &args) {
    const std::string log = m_folder + "/commands.log";
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    uid_t uid = 0;
    gid_t gid = 0;
    if (m_asPostgres) {
        const passwd *pw = ::getpwnam("postgres");
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_asPostgres && out >= 0) [[maybe_unused]]
        const int owned = ::fchown(out, uid, gid);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (m_asPostgres && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        if (::chdir(m_folder.c_str()) != 0)
            ::_exit(126);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    if (out >= 0)
        ::close(out);
    if (pid < 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Cluster::pgctl(const std::string &action, const std::string &mode) {
    std::vector<std::string> args{"-D", m_folder + "/data", "-w", "-t", "60"};
    if (action == "start")
        args.insert(args.end(), {"-l", m_folder + "/server.log"});
    if (!mode.empty())
        args.insert(args.end(), {"-m", mode});
    args.push_back(action);
    return run(m_bin + "/pg_ctl", args);
}

void Cluster::start() {
    if (pgctl("start") != 0)
        throw std::runtime_error("the test server did not start:\n" +
                                 tail(readFile(m_folder + "/server.log")) +
                                 tail(readFile(m_folder + "/commands.log")));
    m_running = true;
}

void Cluster::stop(const std::string &mode) {
    if (pgctl("stop", mode) != 0)
        throw std::runtime_error("the test server did not stop:\n" +
                                 tail(readFile(m_folder + "/commands.log")));
    m_running = false;
}

std::string Cluster::conninfo(const std::string &database) const {
    return "host=" + m_folder + " port=5432 user=postgres dbname=" + database;
}

std::string Cluster::createDatabase(const std::string &name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }))
        throw std::invalid_argument("database names here are [a-z0-9_]+");
    PGconn *c = PQconnectdb(conninfo("postgres").c_str());
    std::string error;
    if (PQstatus(c) != CONNECTION_OK) {
        error = PQerrorMessage(c);
    } else {
        PGresult *r = PQexec(c, ("CREATE DATABASE " + name).c_str());
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            error = PQresultErrorMessage(r);
        PQclear(r);
    }
    PQfinish(c);
    if (!error.empty())
        throw std::runtime_error("CREATE DATABASE " + name + ": " + error);
    return conninfo(name);
}

} // namespace pgtest
