// skarvel-pool: the administrator's tool of a production line's MAC pool.
#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/PgConn.h"
#include "pool/PoolConf.h"
#include "pool/Schema.h"
#include "ports/AppFolder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

enum Exit { kOk = 0, kRefused = 1, kUsage = 2, kNoPool = 3 };

const char *const kHelp = R"(用法：skarvel-pool [--conf 文件 | --db 连接字符串] 命令 [参数]

生产线的MAC池（PostgreSQL）的管理工具。

连接：
  --conf 文件        读取工位的 pool.conf（其中的 connection）
  --db 连接字符串    libpq 连接字符串，如 "host=pool.line1 dbname=skarvel user=admin"
  两者都不给时用 libpq 的环境变量（PGHOST、PGDATABASE、PGUSER……）；密码请放在 ~/.pgpass。

命令：
  create            在数据库中建立MAC池的表
  upgrade           把MAC池的表升级到本工具的版本
  import 文件       导入MAC地址列表文件（与 MACautro.txt 相同：含 "00" 的每一行是一行，
                    第 1 列序列号，第 2 列MAC地址，列之间用 TAB 或 "|" 分隔）；有任何一行
                    不可用或与池中已有的行冲突时，一行也不导入
  state             显示空闲、各工位占用、已写入、作废的行数，以及被占用的行
  release 行号      把一行被占用而未写入的行放回空闲（只在确定这个地址没有写进任何交换机时用；
                    占用它的工位在线时不做）
  spoil 行号        把一行空闲或被占用的行作废，以后不再使用（被在线工位占用的行不做）
  export [文件]     按 macnamac.txt 的格式（序列号、TAB、MAC地址）输出已写入的行
  --help            显示本说明

退出码：0 成功；1 操作被拒绝或没有完成；2 命令行用法错误；3 连不上服务器、配置或表结构有问题。
)";

void say(const std::u16string &text) {
    std::cout << legacy::toUtf8(text) << '\n';
}
void complain(const std::u16string &text) {
    std::cerr << "skarvel-pool: " << legacy::toUtf8(text) << '\n';
}
int usage(const std::u16string &text) {
    complain(text + u"（用 --help 查看用法）");
    return kUsage;
}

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

int run(const std::string &conninfo, const std::string &command, const std::vector<std::string> &args) {
    const std::u16string where = u(pool::serverName(conninfo));
    pool::PgConn db;
    pool::PgConn::Options options;
    options.applicationName = "skarvel-pool";
    options.timeout = std::chrono::minutes(5);
    try {
        db.open(conninfo, options);
    } catch (const pool::PgError &e) {
        complain(u"连不上MAC池服务器 " + where + u"：" + u(e.what()));
        return kNoPool;
    }
    try {
        const int version = pool::schemaVersion(db);
        if (command == "create" || command == "upgrade") {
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
            if (command == "create")
                say(u"已在 " + where + u" 建立MAC池（第 " + legacy::plainNumber(pool::kSchemaVersion) +
                    u" 版）。");
            else if (version == pool::kSchemaVersion)
                say(u"MAC池已是第 " + legacy::plainNumber(version) + u" 版，无需升级。");
            else
                say(u"MAC池已从第 " + legacy::plainNumber(version) + u" 版升级到第 " +
                    legacy::plainNumber(pool::kSchemaVersion) + u" 版。");
            return kOk;
        }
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
            if (!report.problems.empty()) {
                complain(u"列表 " + u(args[0]) + u" 没有导入，因为：");
                for (const auto &p : report.problems)
                    std::cerr << "  " << legacy::toUtf8(p) << '\n';
                return kRefused;
            }
            if (report.rows == 0) {
                complain(u"列表 " + u(args[0]) + u" 中没有含 \"00\" 的行，没有导入。");
                return kRefused;
            }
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
        if (command == "state") {
            const auto s = pool::poolState(db);
            say(u"空闲   " + legacy::plainNumber(static_cast<double>(s.free)));
            say(u"占用   " + legacy::plainNumber(static_cast<double>(s.claimed)));
            say(u"已写入 " + legacy::plainNumber(static_cast<double>(s.written)));
            say(u"作废   " + legacy::plainNumber(static_cast<double>(s.spoiled)));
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
            if (!s.held.empty()) {
                say(u"被占用的行（行号  工位  MAC地址  序列号  占用时间）：");
                for (const auto &h : s.held)
                    say(u"  " + legacy::plainNumber(static_cast<double>(h.index)) + u"  " + u(h.bench) +
                        u"  " + u(h.mac) + u"  " + u(h.serial) + u"  " + u(h.since));
            }
            return kOk;
        }
        if (command == "release" || command == "spoil") {
            long long index = 0;
            if (!rowNumber(args[0], index))
                return usage(u"行号 “" + u(args[0]) + u"” 不是数字");
            const bool release = command == "release";
            const auto c = release ? pool::releaseRow(db, index) : pool::spoilRow(db, index);
            const std::u16string row = u"第 " + legacy::plainNumber(static_cast<double>(index)) + u" 行";
            if (c.stateBefore.empty()) {
                complain(u"池中没有" + row + u"。");
                return kRefused;
            }
            if (c.benchConnected) {
                complain(row + u"（" + u(c.mac) + u"）正被在线的工位 " + u(c.bench) +
                         u" 占用，它的程序随时可能写入这个地址：请先关闭该工位的程序，再" +
                         (release ? u"放回空闲。" : u"作废。"));
                return kRefused;
            }
            if (!c.done) {
                static const std::pair<const char *, const char16_t *> names[] = {{"free", u"空闲"},
                                                                                  {"claimed", u"被占用"},
                                                                                  {"written", u"已写入"},
                                                                                  {"spoiled", u"已作废"}};
                std::u16string state = u(c.stateBefore);
                for (const auto &[key, name] : names)
                    if (c.stateBefore == key)
                        state = name;
                complain(row + u"（" + u(c.mac) + u"）" + state + u"，" +
                         (release ? u"只有被占用的行可以放回空闲。" : u"只有空闲或被占用的行可以作废。"));
                return kRefused;
            }
            say(row + u"（" + u(c.mac) + (c.bench.empty() ? u"" : u"，原由工位 " + u(c.bench) + u" 占用") +
                u"）" + (release ? u"已放回空闲。" : u"已作废。"));
            return kOk;
        }
        if (command == "export") {
            const std::string text = pool::exportWritten(db);
            if (args.empty()) {
                std::cout << text;
                return std::cout.flush() ? kOk : kRefused;
            }
            std::ofstream out(args[0], std::ios::binary | std::ios::trunc);
            if (!(out << text) || !out.flush()) {
                complain(u"无法写入 " + u(args[0]) + u"。");
                return kRefused;
            }
            return kOk;
        }
    } catch (const pool::PgError &e) {
        complain(u"MAC池服务器 " + where + u" 报错：" + u(e.what()));
        return e.kind() == pool::PgError::Kind::Lost ? kNoPool : kRefused;
    }
    return usage(u"不认识的命令 " + u(command));
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    std::string conf, conninfo;
    bool haveDb = false;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string &w = words[i];
        if (w == "--help" || w == "-h") {
            std::cout << kHelp;
            return kOk;
        }
        if (w == "--conf" || w == "--db") {
            if (i + 1 >= words.size())
                return usage(u(w) + u" 后面缺少参数");
            (w == "--conf" ? conf : conninfo) = words[++i];
            haveDb = haveDb || w == "--db";
            continue;
        }
        if (w.rfind("--", 0) == 0)
            return usage(u"不认识的选项 " + u(w));
        rest.push_back(w);
    }
    if (!conf.empty() && haveDb)
        return usage(u"--conf 和 --db 只能给一个");
    if (rest.empty())
        return usage(u"缺少命令");
    const std::string command = rest[0];
    const std::vector<std::string> args(rest.begin() + 1, rest.end());
    struct Arity {
        const char *name;
        std::size_t min, max;
    };
    static const Arity arities[] = {{"create", 0, 0},  {"upgrade", 0, 0}, {"import", 1, 1}, {"state", 0, 0},
                                    {"release", 1, 1}, {"spoil", 1, 1},   {"export", 0, 1}};
    bool known = false;
    for (const auto &a : arities) {
        if (command != a.name)
            continue;
        known = true;
        if (args.size() < a.min || args.size() > a.max)
            return usage(u"命令 " + u(command) + (args.size() < a.min ? u" 缺少参数" : u" 的参数太多"));
    }
    if (!known)
        return usage(u"不认识的命令 " + u(command));
    if (!conf.empty()) {
        const auto read = pool::readPoolConf(conf, false);
        if (!read.conf) {
            complain(read.error);
            return kNoPool;
        }
        conninfo = read.conf->connection;
    }
    return run(conninfo, command, args);
}
