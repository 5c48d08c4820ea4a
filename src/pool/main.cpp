// skarvel-pool: the administrator's tool of a production line's MAC pool.
#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/LineServer.h"
#include "pool/PgConn.h"
#include "pool/PoolConf.h"
#include "pool/Schema.h"
#include "ports/AppFolder.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// kNoPool also covers a bad configuration and missing or wrong-version tables, not only an
// unreachable server.
enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kNoPool = 3 };

// Printed unchanged for --help or -h; it is UTF-8 text written directly to stdout, whereas say()
// converts from UTF-16.
const char *const kHelp = R"(用法：skarvel-pool [--conf 文件 | --db 连接字符串] [--timeout 秒] 命令 [参数]

生产线的MAC池（PostgreSQL）的管理工具。

连接：
  --conf 文件        读取工位的 pool.conf（其中的 connection）
  --db 连接字符串    libpq 连接字符串，如 "host=pool.line1 dbname=skarvel user=skarvel_admin"
                     注意：命令行上的密码在本机的进程列表（ps）中人人可见。不要把密码写在 --db 中：
                     请放在 ~/.pgpass（libpq 的密码文件，权限 600）中，或用 --conf 读取权限为 600 的文件。
  两者都不给时用 libpq 的环境变量（PGHOST、PGDATABASE、PGUSER……）。
  --timeout 秒       每次等待服务器（连接，和每一条语句）最多这么多秒，默认 30 秒；服务器一直不回答时，
                     到时即退出（退出码 3）。

命令：
  create            在数据库中建立MAC池的表
  upgrade           把MAC池的表升级到本工具的版本；用 grant 设置过的角色随之得到新版的权限
  grant 角色        把数据库角色设为工位角色：只能通过MAC池的函数取得本工位的名称、占用并绑定行、
                    确认写入、报告存疑的行、单台记录和状态；不能直接改动任何表，也不能导入列表。
                    它在MAC池中原有的其他权限都被收回
  grant --viewer 角色
                    把数据库角色设为只读角色（生产线看板用）：只能读取
  import 文件       导入MAC地址列表文件（与 MACautro.txt 相同：含 "00" 的每一行是一行，
                    第 1 列序列号，第 2 列MAC地址，列之间用 TAB 或 "|" 分隔）；有任何一行
                    不可用或与池中已有的行冲突时，一行也不导入
  state             显示空闲、占用、已写入、作废、存疑的行数，各工位，被占用的行和存疑的行
                    （连同它们发往的交换机的序列号）
  release [--force] 行号
                    把一行被占用或存疑的行放回空闲。这样的行的命令已经发给一台交换机而没有确认，
                    那台交换机可能已经存有这个地址：只有确定这个地址不在任何交换机上时，才加 --force
                    放回空闲；占用它的工位在线时不做
  spoil 行号        把一行空闲、被占用或存疑的行作废，以后不再使用（存疑的行通常这样处理；
                    被在线工位占用的行不做）
  export [文件]     按 macnamac.txt 的格式（序列号、TAB、MAC地址）输出已写入的行
  serve [--listen 地址:端口]
                    提供生产线看板（网页）：各工位的状态、MAC池、今天每小时完成的交换机和异常，
                    以及按序列号或MAC地址追踪（/unit?serial=… 或 /unit?mac=…）。默认只在本机
                    127.0.0.1:8080 上监听；看板没有登录，给出其他地址时网络上的人都能看到。
                    要用只读角色运行（先用 grant --viewer 设置）；收到 SIGTERM 或 Ctrl+C 时停止
  --help            显示本说明

退出码：0 成功；1 操作被拒绝或没有完成；2 命令行用法错误；3 连不上服务器、服务器不回答、配置或表结构有问题。
)";

// Results go to stdout and errors to stderr, so output such as export's can be redirected without
// the messages.
void say(const std::u16string &text) {
    std::cout << legacy::toUtf8(text) << '\n';
}
void complain(const std::u16string &text) {
    std::cerr << "skarvel-pool: " << legacy::toUtf8(text) << '\n';
}
// Every usage error ends with the hint about --help and exit code 2.
int usage(const std::u16string &text) {
    complain(text + u"（用 --help 查看用法）");
    return kUsage;
}

// Accepts 1 to 18 ASCII digits, with no sign or spaces. 18 digits stay below the long long maximum
// (about 9.2e18), so stoll cannot throw. For example, "007" gives 7, while "-1" and "1e3" give
// false. It is also used for ports and --timeout.
bool rowNumber(const std::string &s, long long &out) {
    if (s.empty() || s.size() > 18)
        return false;
    for (const char c : s)
        if (c < '0' || c > '9')
            return false;
    out = std::stoll(s);
    return true;
}

std::u16string u(const std::string &s) {
    return legacy::fromUtf8(s);
}

// How the operator reads a switch a row was sent to.
std::u16string switchName(const std::string &serial) {
    // An empty serial means the switch reported none, so the wording changes rather than printing
    // an empty name.
    return serial.empty() ? u"一台没有报出序列号的交换机" : u"序列号为 " + u(serial) + u" 的交换机";
}

// An unknown state word is shown as it is.
std::u16string stateName(const std::string &state) {
    static const std::pair<const char *, const char16_t *> names[] = {{"free", u"空闲"},
                                                                      {"claimed", u"被占用"},
                                                                      {"written", u"已写入"},
                                                                      {"spoiled", u"已作废"},
                                                                      {"doubt", u"存疑"}};
    for (const auto &[key, name] : names)
        if (state == key)
            return name;
    return u(state);
}

struct Command {
    std::string name;
    std::vector<std::string> args;
    bool force = false;                    // release --force
    bool viewer = false;                   // grant --viewer
    std::string listen = "127.0.0.1:8080"; // serve --listen
    std::chrono::seconds timeout{30};
};

// A bench's held count is found by scanning s.held for rows naming it, so a bench holding nothing
// shows 0.
int state(pool::PgConn &db) {
    const auto s = pool::poolState(db);
    say(u"空闲   " + legacy::plainNumber(static_cast<double>(s.free)));
    say(u"占用   " + legacy::plainNumber(static_cast<double>(s.claimed)));
    say(u"已写入 " + legacy::plainNumber(static_cast<double>(s.written)));
    say(u"作废   " + legacy::plainNumber(static_cast<double>(s.spoiled)));
    say(u"存疑   " + legacy::plainNumber(static_cast<double>(s.doubt)));
    if (!s.benches.empty()) {
        say(u"工位：");
        for (const auto &b : s.benches) {
            long long held = 0;
            for (const auto &h : s.held)
                held += h.bench == b.name;
            say(u"  " + u(b.name) + (b.connected ? u"  在线" : u"  离线") + u"  占用 " +
                legacy::plainNumber(static_cast<double>(held)) + u" 行");
        }
    }
    // Used for both the serial a row was sent to and the one found present; an empty serial reads
    // as unknown.
    const auto sentTo = [](const std::string &serial) {
        return serial.empty() ? u"（序列号未知）" : u(serial);
    };
    if (!s.held.empty()) {
        say(u"被占用的行（行号  工位  MAC地址  序列号  占用时间  发往的交换机  发出时间）：");
        for (const auto &h : s.held)
            say(u"  " + legacy::plainNumber(static_cast<double>(h.index)) + u"  " + u(h.bench) + u"  " +
                u(h.mac) + u"  " + u(h.serial) + u"  " + u(h.since) + u"  " + sentTo(h.sentSerial) + u"  " +
                u(h.sentAt));
    }
    if (!s.doubts.empty()) {
        say(u"存疑的行：命令已发出而没有确认，地址可能已在发往的交换机上；通常用 spoil 作废"
            u"（行号  工位  MAC地址  序列号  发往的交换机  发出时间  当时在场的交换机  存疑时间）：");
        for (const auto &d : s.doubts)
            say(u"  " + legacy::plainNumber(static_cast<double>(d.index)) + u"  " + u(d.bench) + u"  " +
                u(d.mac) + u"  " + u(d.serial) + u"  " + sentTo(d.sentSerial) + u"  " + u(d.sentAt) + u"  " +
                sentTo(d.foundSerial) + u"  " + u(d.since));
    }
    return kOk;
}

// Shared by release and spoil; args[0] exists because main requires exactly one argument for both.
// The result is checked in a fixed order: an empty stateBefore means the row is not in the pool,
// then a connected holder, then needsForce, then !done. Each of these refuses with exit 1.
int changeRow(pool::PgConn &db, const Command &c) {
    long long index = 0;
    // A non-numeric row number is a usage error (exit 2), not a refusal.
    if (!rowNumber(c.args[0], index))
        return usage(u"行号 “" + u(c.args[0]) + u"” 不是数字");
    const bool release = c.name == "release";
    pool::ChangeOptions options;
    options.force = c.force;
    const auto r = release ? pool::releaseRow(db, index, options) : pool::spoilRow(db, index, options);
    const std::u16string row = u"第 " + legacy::plainNumber(static_cast<double>(index)) + u" 行";
    if (r.stateBefore.empty()) {
        complain(u"池中没有" + row + u"。");
        return kRefused;
    }
    // Checked before needsForce, so a row held by an online bench is refused even with --force.
    if (r.benchConnected) {
        complain(row + u"（" + u(r.mac) + u"）正被在线的工位 " + u(r.bench) +
                 u" 占用，它的程序随时可能写入这个地址：请先关闭该工位的程序，再" +
                 (release ? u"放回空闲。" : u"作废。"));
        return kRefused;
    }
    if (r.needsForce) {
        const bool doubt = r.stateBefore == "doubt";
        complain(row + u"（" + u(r.mac) + u"）" + (doubt ? u"处于存疑状态：工位 " : u"被工位 ") + u(r.bench) +
                 (doubt ? u" 已于 " : u" 占用，已于 ") + u(r.sentAt) + u" 把它的命令发给" +
                 switchName(r.sentSerial) +
                 u"，没有确认，那台交换机可能已经存有这个地址。放回空闲后这个地址会再分给别的交换机，"
                 u"可能出现两台交换机同一个MAC地址。" +
                 (doubt ? u"存疑的行通常用 spoil 作废；" : u"") +
                 u"只有确定这个地址不在任何交换机上时，才用 release --force " +
                 legacy::plainNumber(static_cast<double>(index)) + u" 放回空闲。");
        return kRefused;
    }
    // The remaining refusal: the row's state does not allow the change, e.g. release of a written
    // row.
    if (!r.done) {
        complain(row + u"（" + u(r.mac) + u"）" + stateName(r.stateBefore) + u"，" +
                 (release ? u"只有被占用或存疑的行可以放回空闲。" : u"只有空闲、被占用或存疑的行可以作废。"));
        return kRefused;
    }
    // The success message names the former holder, and for a doubt row also the switch it was sent
    // to.
    std::u16string was;
    if (r.stateBefore == "doubt")
        was = u"，存疑：工位 " + u(r.bench) + u" 曾把它发给" + switchName(r.sentSerial);
    else if (!r.bench.empty())
        was = u"，原由工位 " + u(r.bench) + u" 占用";
    say(row + u"（" + u(r.mac) + was + u"）" + (release ? u"已放回空闲。" : u"已作废。"));
    return kOk;
}

// Refuses a missing role, a superuser or an administering role before grantRole runs, so each
// refusal leaves the server unchanged.
int grant(pool::PgConn &db, const Command &c) {
    const std::string &role = c.args[0];
    const auto facts = pool::roleFacts(db, role);
    if (!facts.exists) {
        complain(u"数据库中没有角色 " + u(role) + u"：请先建立它（例如 createuser --pwprompt " + u(role) +
                 u"）。");
        return kRefused;
    }
    if (facts.superuser) {
        complain(u"角色 " + u(role) + u" 是超级用户，任何权限限制对它都无效：" +
                 (c.viewer ? u"只读角色" : u"工位") + u"请用普通角色。没有改动。");
        return kRefused;
    }
    if (facts.administers) {
        complain(u"角色 " + u(role) + u" 是MAC池的管理员（或属于管理员的角色），有管理员的全部权限：" +
                 (c.viewer ? u"只读角色" : u"工位") + u"请用另一个角色。没有改动。");
        return kRefused;
    }
    pool::grantRole(db, role, c.viewer ? pool::RoleKind::Viewer : pool::RoleKind::Bench);
    if (c.viewer)
        say(u"已把角色 " + u(role) + u" 设为只读角色：只能读取MAC池的表，不能改动任何东西。");
    else
        say(u"已把角色 " + u(role) +
            u" 设为工位角色：只能通过MAC池的函数取得本工位的名称、占用并绑定行、确认写入、"
            u"报告存疑的行、单台记录和状态；不能直接改动任何表，也不能导入列表。");
    say(u"它在MAC池中原有的其他权限都已收回；以后 upgrade 时它自动得到新版的权限。");
    return kOk;
}

// "127.0.0.1:8080", "[::1]:8080": host and port; false when it is not such an address.
bool listenAddress(const std::string &text, std::string &host, int &port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() - colon - 1 > 5)
        return false;
    host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    long long p = 0;
    if (!rowNumber(text.substr(colon + 1), p) || p > 65535)
        return false;
    port = static_cast<int>(p);
    return !host.empty();
}

bool loopback(const std::string &host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

int serve(const std::string &conninfo, const Command &c) {
    pool::LineServer::Options o;
    o.conninfo = conninfo;
    o.timeout = c.timeout;
    if (!listenAddress(c.listen, o.host, o.port))
        return usage(u"--listen 后面应当是 地址:端口，例如 127.0.0.1:8080");
    // The signals that end the tool are taken by one thread of its own, which stops the server cleanly.
    sigset_t ending;
    // The signals are blocked before the server is built, so every thread started afterwards
    // inherits the mask. None of those threads is interrupted by the signals, and only sigwait
    // below receives them.
    sigemptyset(&ending);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    pool::LineServer server(o);
    std::u16string why;
    if (!server.start(why)) {
        complain(why);
        return kNoPool;
    }
    // A host containing ':' is IPv6 and is bracketed for the URL. The port shown is the one the
    // started server reports, which matters when --listen gave port 0.
    say(u"生产线看板：http://" + u(o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host) +
        u":" + legacy::plainNumber(server.port()) + u"/");
    if (!loopback(o.host))
        say(u"注意：看板没有登录，这个地址上网络中的人都能看到它。");
    // Makes the address visible at once when stdout is a pipe, because run() blocks.
    std::cout.flush();
    // A signal makes this thread call stop(), which lets run() return in the main thread.
    std::thread signals([&] {
        int got = 0;
        sigwait(&ending, &got);
        server.stop();
    });
    server.run();
    ::kill(::getpid(), SIGTERM); // ends the signal thread when the server stopped by itself
    // The thread refers to server and ending by reference, so it must end before they go out of
    // scope.
    signals.join();
    say(u"看板已停止。");
    return kOk;
}

// Connects with the tool's timeouts, reads the tables' version, then dispatches. Database errors
// from any command are turned into exit codes by the handler at the end.
int run(const std::string &conninfo, const Command &c) {
    const std::string &command = c.name;
    const auto &args = c.args;
    // Computed before connecting, so a connection failure can name the server.
    const std::u16string where = u(pool::serverName(conninfo));
    pool::PgConn db;
    pool::PgConn::Options options;
    options.applicationName = "skarvel-pool";
    options.timeout = c.timeout;
    try {
        db.open(conninfo, options);
        // The server stops waiting when the tool does, so nothing of it stays behind holding locks.
        const std::string ms = std::to_string(std::chrono::milliseconds(c.timeout).count());
        db.script("SET statement_timeout = " + ms + "; SET lock_timeout = " + ms);
    } catch (const pool::PgError &e) {
        complain(u"连不上MAC池服务器 " + where + u"：" + u(e.what()));
        return kNoPool;
    }
    try {
        const int version = pool::schemaVersion(db);
        if (command == "create" || command == "upgrade") {
            // create on an existing pool is refused (1); upgrade with no pool is kNoPool (3); a
            // newer server version is left alone with kNoPool.
            if (command == "create" && version != 0) {
                complain(u"MAC池已经建立（第 " + legacy::plainNumber(version) + u" 版），没有改动。");
                return kRefused;
            }
            if (command == "upgrade" && version == 0) {
                complain(u"服务器上还没有MAC池：请先用 create 建立。");
                return kNoPool;
            }
            if (version > pool::kSchemaVersion) {
                complain(pool::schemaProblem(version));
                return kNoPool;
            }
            pool::upgradeSchema(db);
            if (command == "create") {
                say(u"已在 " + where + u" 建立MAC池（第 " + legacy::plainNumber(pool::kSchemaVersion) +
                    u" 版）。");
                say(u"下一步：用 grant 为各工位的数据库角色设置权限（skarvel-pool grant 角色），再用 import "
                    u"导入列表。");
            } else if (version == pool::kSchemaVersion) {
                say(u"MAC池已是第 " + legacy::plainNumber(version) + u" 版，无需升级。");
            } else {
                say(u"MAC池已从第 " + legacy::plainNumber(version) + u" 版升级到第 " +
                    legacy::plainNumber(pool::kSchemaVersion) + u" 版。");
                // The roles grantRole recorded are listed, since the upgrade gives them the new
                // version's rights.
                for (const auto &[role, kind] : pool::grantedRoles(db))
                    say((kind == pool::RoleKind::Bench ? u"工位角色 " : u"只读角色 ") + u(role) +
                        u" 已得到第 " + legacy::plainNumber(pool::kSchemaVersion) +
                        u" 版的权限（只有这些权限）。");
            }
            return kOk;
        }
        // Every other command needs tables of exactly this version.
        if (const auto problem = pool::schemaProblem(version); !problem.empty()) {
            complain(problem);
            return kNoPool;
        }
        if (command == "import") {
            const auto content = ports::AppFolder::readFile(args[0]);
            if (!content) {
                complain(u"无法读取列表文件 " + u(args[0]) + u"。");
                return kRefused;
            }
            const auto report = pool::importList(db, *content);
            // The import is all-or-nothing: any problem means no row was imported.
            if (!report.problems.empty()) {
                complain(u"列表 " + u(args[0]) + u" 没有导入，因为：");
                for (const auto &p : report.problems)
                    std::cerr << "  " << legacy::toUtf8(p) << '\n';
                return kRefused;
            }
            // No problems and zero rows means no line of the file contained "00".
            if (report.rows == 0) {
                complain(u"列表 " + u(args[0]) + u" 中没有含 \"00\" 的行，没有导入。");
                return kRefused;
            }
            // For example, with rows 10, added 4, firstIndex 101, lastIndex 104 and already 6, it
            // prints "列表共 10 行：新导入 4 行（池中第 101 到 104 行），池中已有 6 行。".
            std::u16string text = u"列表共 " + legacy::plainNumber(static_cast<double>(report.rows)) +
                                  u" 行：新导入 " + legacy::plainNumber(static_cast<double>(report.added)) +
                                  u" 行";
            if (report.added > 0)
                text += u"（池中第 " + legacy::plainNumber(static_cast<double>(report.firstIndex)) + u" 到 " +
                        legacy::plainNumber(static_cast<double>(report.lastIndex)) + u" 行）";
            text += u"，池中已有 " + legacy::plainNumber(static_cast<double>(report.already)) + u" 行。";
            say(text);
            return kOk;
        }
        if (command == "state")
            return state(db);
        if (command == "release" || command == "spoil")
            return changeRow(db, c);
        if (command == "grant")
            return grant(db, c);
        if (command == "export") {
            const std::string text = pool::exportWritten(db);
            if (args.empty()) {
                std::cout << text;
                // A failed flush to stdout, e.g. a closed pipe, exits 1.
                return std::cout.flush() ? kOk : kRefused;
            }
            // trunc replaces an existing file, and binary writes the text without newline
            // translation.
            std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
            if (!(out << text) || !out.flush()) {
                complain(u"无法写入 " + u(args[0]) + u"。");
                return kRefused;
            }
            return kOk;
        }
    } catch (const pool::PgError &e) {
        // 42501 is the SQLSTATE for insufficient privilege: the role lacks the rights this command
        // needs.
        if (e.sqlstate() == "42501") {
            complain(
                u"MAC池服务器 " + where + u" 拒绝了这个数据库角色的权限（" + u(e.primary()) +
                u"）：管理MAC池请用它的管理员角色，只查看请用只读角色（skarvel-pool grant --viewer 角色）；"
                u"工位角色只能做工位的事。");
            return kRefused;
        }
        complain(u"MAC池服务器 " + where + u" 报错：" + u(e.what()));
        // A lost connection is exit 3, like an unreachable server; any other server error is exit
        // 1.
        return e.kind() == pool::PgError::Kind::Lost ? kNoPool : kRefused;
    }
    return usage(u"不认识的命令 " + u(command));
}

} // namespace

// Options may come before or after the command. Arity and per-command options are validated before
// pool.conf is read or any connection is made. serve goes to serve(), and every other command goes
// to run().
int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string conf, conninfo;
    bool haveDb = false;
    Command c;
    std::vector<std::string> rest, flags;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        // Takes effect as soon as it is met; an unknown option earlier on the line has already
        // returned a usage error.
        if (w == "--help" || w == "-h") {
            std::cout << kHelp;
            return kOk;
        }
        if (w == "--conf" || w == "--db" || w == "--timeout" || w == "--listen") {
            if (i + 1 >= words.size())
                return usage(u(w) + u" 后面缺少参数");
            // The next word is taken as the value even when it begins with "--".
            const std::string &value = words[++i];
            if (w == "--timeout") {
                long long seconds = 0;
                if (!rowNumber(value, seconds) || seconds < 1 || seconds > 3600)
                    return usage(u"--timeout 后面应当是 1 到 3600 之间的秒数");
                c.timeout = std::chrono::seconds(seconds);
                continue;
            }
            // --listen is also recorded in flags so that the per-command check rejects it for
            // commands other than serve; --conf, --db and --timeout apply to every command.
            if (w == "--listen") {
                c.listen = value;
                flags.push_back(w);
                continue;
            }
            (w == "--conf" ? conf : conninfo) = value;
            // Records that --db was given at all, even with an empty value, for the conflict check
            // and the password warning.
            haveDb = haveDb || w == "--db";
            continue;
        }
        if (w == "--force" || w == "--viewer") {
            flags.push_back(w);
            continue;
        }
        // Any other word starting with "--" is rejected, while a single-dash word other than -h
        // becomes a positional word.
        if (w.rfind("--", 0) == 0)
            return usage(u"不认识的选项 " + u(w));
        rest.push_back(w);
    }
    if (!conf.empty() && haveDb)
        return usage(u"--conf 和 --db 只能给一个");
    if (rest.empty())
        return usage(u"缺少命令");
    c.name = rest[0];
    c.args.assign(rest.begin() + 1, rest.end());
    // Each command's number of arguments and the one option allowed with it.
    struct Arity {
        const char *name;
        std::size_t min, max;
        const char *flag; // the one option of its own it takes
    };
    static const Arity arities[] = {
        {"create", 0, 0, nullptr}, {"upgrade", 0, 0, nullptr},   {"import", 1, 1, nullptr},
        {"state", 0, 0, nullptr},  {"release", 1, 1, "--force"}, {"spoil", 1, 1, nullptr},
        {"export", 0, 1, nullptr}, {"grant", 1, 1, "--viewer"},  {"serve", 0, 0, "--listen"}};
    bool known = false;
    for (const auto &a : arities) {
        if (c.name != a.name)
            continue;
        known = true;
        if (c.args.size() < a.min || c.args.size() > a.max)
            return usage(u"命令 " + u(c.name) + (c.args.size() < a.min ? u" 缺少参数" : u" 的参数太多"));
        // Any option other than the command's own is a usage error; a repeated own option passes.
        for (const auto &f : flags)
            if (!a.flag || f != a.flag)
                return usage(u"命令 " + u(c.name) + u" 没有选项 " + u(f));
    }
    if (!known)
        return usage(u"不认识的命令 " + u(c.name));
    c.force = std::find(flags.begin(), flags.end(), "--force") != flags.end();
    c.viewer = std::find(flags.begin(), flags.end(), "--viewer") != flags.end();
    if (!conf.empty()) {
        const auto read = pool::readPoolConf(conf, false);
        if (!read.conf) {
            complain(read.error);
            return kNoPool;
        }
        conninfo = read.conf->connection;
    }
    // Only a --db connection string is checked; the warning does not stop the command.
    if (haveDb && !pool::connectionSecrets(conninfo).empty())
        complain(
            u"注意：--db 中写有密码，它在本机的进程列表中人人可见。请把密码放在 ~/.pgpass（权限 600）中，"
            u"或用 --conf 读取权限为 600 的文件。");
    // serve is given the connection string and opens its connections itself, not through run().
    if (c.name == "serve")
        return serve(conninfo, c);
    return run(conninfo, c);
}
