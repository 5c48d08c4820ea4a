// The administrator's tool as an administrator runs it: its commands, what it prints and its exit codes.
#include "pool/pool_support.h"

#include "legacy/text.h"
#include "pool/Admin.h"
#include "pool/Schema.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace pooltest;

// --help exits 0 and names each command and the exit codes.
TEST(PoolTool, HelpAndCommandLineMistakes) {
    const auto help = tool({"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char *word : {"create", "upgrade", "import", "state", "release", "spoil", "export", "退出码"})
        EXPECT_TRUE(has(help.out, word)) << word;

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Every mistake on the command line exits 2, before any connection is made. The last case
    // gives both --conf and --db.
    const std::vector<Case> mistakes = {
        {{}, "缺少命令"},
        {{"frobnicate"}, "不认识的命令 frobnicate"},
        {{"--verbose", "state"}, "不认识的选项 --verbose"},
        {{"import"}, "缺少参数"},
        {{"state", "extra"}, "参数太多"},
        {{"--db"}, "缺少参数"},
        {{"--conf", "a", "--db", "b", "state"}, "只能给一个"},
    };
    for (const auto &m : mistakes) {
        const auto r = tool(m.args);
        EXPECT_EQ(r.code, 2) << m.says;
        EXPECT_TRUE(has(r.err, m.says)) << r.err;
    }
}

TEST(PoolTool, NoServerOrARefusedConfigurationIsExitThreeAndNeverShowsThePassword) {
    const auto r =
        tool({"--db", "host=/nonexistent/folder port=1 dbname=x user=admin password=s3cret", "state"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(has(r.err, "连不上MAC池服务器 /nonexistent/folder:1/x")) << r.err;
    EXPECT_FALSE(has(r.err + r.out, "s3cret"));

    fakes::TempFolder dir;
    dir.write("pool.conf", "connection = " + server().conninfo("postgres") + " password=s3cret\n");
    ::chmod((dir.path() / "pool.conf").c_str(), 0644);
    const auto open = tool({"--conf", (dir.path() / "pool.conf").string(), "state"});
    EXPECT_EQ(open.code, 3);
    EXPECT_TRUE(has(open.err, "chmod 600")) << open.err;
    EXPECT_FALSE(has(open.err + open.out, "s3cret"));
}

TEST(PoolTool, CreateOnceUpgradeWhenCurrentAndNoCommandWithoutTheTables) {
    const auto db = server().createDatabase("toolschema");
    // No tables yet: state exits 3, and upgrade exits 3 with advice to run create.
    EXPECT_EQ(tool({"--db", db, "state"}).code, 3);
    const auto noUpgrade = tool({"--db", db, "upgrade"});
    EXPECT_EQ(noUpgrade.code, 3);
    EXPECT_TRUE(has(noUpgrade.err, "create")) << noUpgrade.err;

    const auto create = tool({"--db", db, "create"});
    EXPECT_EQ(create.code, 0) << create.err;
    EXPECT_TRUE(has(create.out, "建立MAC池")) << create.out;
    // A second create on an existing pool exits 1.
    EXPECT_EQ(tool({"--db", db, "create"}).code, 1);
    const auto upgrade = tool({"--db", db, "upgrade"});
    EXPECT_EQ(upgrade.code, 0);
    EXPECT_TRUE(has(upgrade.out, "无需升级")) << upgrade.out;
}

TEST(PoolTool, ImportTakesTheRowsMacModeTakesAllOrNone) {
    const auto db = freshPool();
    fakes::TempFolder dir;
    const auto file = [&](const std::string &name, const std::string &text) {
        dir.write(name, text);
        return (dir.path() / name).string();
    };
    // A header without the key, a repeated line (one row, at its last copy), "|" as separator, upper case.
    const auto list =
        file("list.txt", "serial\taddress\r\nAB1\t00-1A-2B-3C-4D-01\r\nAB2|00-1a-2b-3c-4d-02\r\n"
                         "AB1\t00-1A-2B-3C-4D-01\r\nAB3\t00:1a:2b:3c:4d:03\r\n");
    const auto first = tool({"--db", db, "import", list});
    EXPECT_EQ(first.code, 0) << first.err;
    EXPECT_TRUE(has(first.out, "列表共 3 行：新导入 3 行（池中第 0 到 2 行），池中已有 0 行。")) << first.out;
    EXPECT_EQ(countRows(db, "idx = 0 AND serial = 'ab2' AND mac = '00-1a-2b-3c-4d-02'"), 1);
    EXPECT_EQ(countRows(db, "idx = 1 AND serial = 'ab1' AND mac = '00-1a-2b-3c-4d-01'"), 1);

    // The same list again, with one more row: only that row is new.
    const auto longer = file("longer.txt", "AB1\t00-1A-2B-3C-4D-01\r\nAB2|00-1a-2b-3c-4d-02\r\n"
                                           "AB3\t00:1a:2b:3c:4d:03\r\nAB4\t00-1a-2b-3c-4d-04\r\n");
    // The three known rows are matched to rows 0 to 2, and only AB4 is added, as row 3.
    const auto second = tool({"--db", db, "import", longer});
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(has(second.out, "新导入 1 行（池中第 3 到 3 行），池中已有 3 行")) << second.out;

    struct Refused {
        std::string text;
        std::string says;
    };
    // Each list holds a good AB5 line before the bad one, to show that one bad line refuses the
    // whole list. The duplicate case is the same address as AB5, written with colons and upper
    // case.
    const std::vector<Refused> refused = {
        {"AB5\t00-1a-2b-3c-4d-05\r\nAB6\t00-1a-2b\r\n", "“00-1a-2b”不是可用的MAC地址"},
        {"AB5\t00-1a-2b-3c-4d-05\r\nAB6\t00-1a-2b-3c-4d-zz\r\n", "不是可用的MAC地址"},
        // What MAC mode would refuse to send is not imported either.
        {"AB5\t00-1a-2b-3c-4d-05\r\nAB6\t00-1a-2b-3c-4d-060\r\n", "“00-1a-2b-3c-4d-060”不是可用的MAC地址"},
        {"AB5\t00-1a-2b-3c-4d-05\r\nAB6\t00.1a.2b.3c.4d.06\r\n", "“00.1a.2b.3c.4d.06”不是可用的MAC地址"},
        {"AB5\t00-1a-2b-3c-4d-05\r\nAB6\t00-1a:2b-3c-4d-06\r\n", "不是可用的MAC地址"},
        {"AB5\t00-1a-2b-3c-4d-05\r\nAB6\t00:1A:2B:3C:4D:05\r\n", "与第 1 行（序列号 ab5）重复"},
        {"AB5\t00-1a-2b-3c-4d-05\r\nXX1\t00-1a-2b-3c-4d-01\r\n", "已在池中第 1 行，序列号 ab1"},
        {"no key here\r\n", "没有含 \"00\" 的行"},
    };
    for (const auto &r : refused) {
        const auto run = tool({"--db", db, "import", file("bad.txt", r.text)});
        EXPECT_EQ(run.code, 1) << r.says;
        EXPECT_TRUE(has(run.err, r.says)) << run.err;
    }
    // 4 rows from the two imports above, with nothing from any refused list.
    EXPECT_EQ(countRows(db, "true"), 4); // none of the refused rows, not even the good ones beside them
    // A list file that does not exist exits 1.
    EXPECT_EQ(tool({"--db", db, "import", (dir.path() / "missing.txt").string()}).code, 1);
}

TEST(PoolTool, StateReleaseSpoilAndExport) {
    const auto db = freshPool();
    importRows(db, 0, 6);
    Bench a(db, "bench-a");
    Bench b(db, "bench-b");
    const auto r0 = a.claimAnswer().row;
    a.confirmWritten(r0);
    const auto r1 = a.claimAnswer().row; // held by bench-a
    const auto r2 = b.claimAnswer().row; // held by bench-b
    b.confirmWritten(r2);
    // Once b's deliveries are done, b's next claim takes row 3. Rows 0 and 2 are then written,
    // rows 1 and 3 claimed, and rows 4 and 5 free, which gives the counts of 2 checked below.
    ASSERT_TRUE(b.waitUntil([&] { return b.pool->undelivered() == 0 && b.pool->claim(u"").row.index == 3; }));

    const auto state = tool({"--db", db, "state"});
    EXPECT_EQ(state.code, 0) << state.err;
    for (const char *line :
         {"空闲   2", "占用   2", "已写入 2", "作废   0", "存疑   0", "bench-a  在线  占用 1 行",
          "bench-b  在线  占用 1 行", "1  bench-a  00-1a-00-00-00-01  sn1"})
        EXPECT_TRUE(has(state.out, line)) << line << "\n" << state.out;

    struct Change {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    // Rows held by a bench that is connected stay with it.
    const auto online = tool({"--db", db, "release", "1"});
    EXPECT_EQ(online.code, 1);
    EXPECT_TRUE(has(online.err, "正被在线的工位 bench-a 占用")) << online.err;
    EXPECT_EQ(tool({"--db", db, "spoil", "3"}).code, 1);
    // Dropping both pools disconnects the benches, so their rows can be changed from here on.
    a.pool.reset();
    b.pool.reset();

    // The cases run in order and each sees what the ones before it left: row 1 is freed by
    // --force, so the next release of row 1 finds it free. Rows 4 and 3 end up spoiled.
    const std::vector<Change> changes = {
        // A claimed row's command went out: its address may be on a switch.
        {{"release", "1"}, 1, "被工位 bench-a 占用，已于"},
        {{"release", "1"}, 1, "只有确定这个地址不在任何交换机上时，才用 release --force 1 放回空闲"},
        {{"release", "--force", "1"}, 0, "第 1 行（00-1a-00-00-00-01，原由工位 bench-a 占用）已放回空闲。"},
        {{"release", "1"}, 1, "空闲，只有被占用或存疑的行可以放回空闲"},
        {{"spoil", "0"}, 1, "已写入，只有空闲、被占用或存疑的行可以作废"},
        {{"spoil", "4"}, 0, "已作废"},
        {{"spoil", "3"}, 0, "原由工位 bench-b 占用"},
        {{"release", "99"}, 1, "池中没有第 99 行"},
        {{"release", "-1"}, 2, "不是数字"},
    };
    for (const auto &c : changes) {
        auto args = c.args;
        args.insert(args.begin(), {"--db", db});
        const auto run = tool(args);
        EXPECT_EQ(run.code, c.code) << c.says;
        EXPECT_TRUE(has(run.out + run.err, c.says)) << run.out << run.err;
    }
    EXPECT_EQ(rowState(db, 1).first, "free");
    EXPECT_EQ(countRows(db, "state = 'spoiled'"), 2);

    // Export lists only the written rows, 0 and 2, as serial, a tab and the address, with CRLF
    // line ends.
    const std::string expected = "sn0\t00-1a-00-00-00-00\r\nsn2\t00-1a-00-00-00-02\r\n";
    const auto toStdout = tool({"--db", db, "export"});
    EXPECT_EQ(toStdout.code, 0);
    EXPECT_EQ(toStdout.out, expected);
    fakes::TempFolder dir;
    // With a path given, the same text goes to that file.
    EXPECT_EQ(tool({"--db", db, "export", (dir.path() / "written.txt").string()}).code, 0);
    EXPECT_EQ(dir.read("written.txt"), expected);
    (void)r1;
}

TEST(PoolTool, UpgradeBringsAnOlderPoolToThisVersionKeepingItsRows) {
    const auto db = server().createDatabase("toololder");
    {
        pool::PgConn admin;
        admin.open(db, {});
        // Builds the schema only to version 1, then imports 3 rows.
        pool::upgradeSchema(admin, 1);
        ASSERT_EQ(pool::schemaVersion(admin), 1);
        ASSERT_TRUE(pool::importList(admin, legacy::fromUtf8(listText(0, 3))).problems.empty());
    }
    {
        // A row claimed under the older version: its command may have gone to a switch nobody recorded.
        pool::PgConn admin;
        admin.open(db, {});
        // Marks row 2 as claimed directly in the table, as a bench running on version 1 would have
        // left it.
        admin.exec("UPDATE skarvel.mac_rows SET state = 'claimed', bench = 'bench-z', claimed_at = now() "
                   "WHERE idx = 2");
    }
    Bench a(db, "bench-a");
    // A bench cannot work on a pool of an older version; its message names the upgrade command.
    const auto refused = a.claimAnswer();
    EXPECT_EQ(refused.state, ports::ClaimState::Unavailable);
    EXPECT_NE(refused.message.find(u"skarvel-pool upgrade"), std::u16string::npos)
        << legacy::toUtf8(refused.message);

    const auto up = tool({"--db", db, "upgrade"});
    EXPECT_EQ(up.code, 0) << up.err;
    EXPECT_TRUE(has(up.out, "已从第 1 版升级到第 " + std::to_string(pool::kSchemaVersion) + " 版")) << up.out;
    // The bench, trying again meanwhile, may already have claimed one.
    EXPECT_EQ(countRows(db, "state IN ('free', 'claimed')"), 3);
    EXPECT_TRUE(a.waitUntil([&] { return a.pool->claim(u"").state == ports::ClaimState::Ready; }));
    Bench z(db, "bench-z");
    // bench-z gets its row 2 back as already sent, with no switch serial recorded for it.
    const auto sent = z.claimFor(u"SW-1");
    ASSERT_EQ(sent.state, ports::ClaimState::Sent);
    EXPECT_EQ(sent.row.index, 2);
    EXPECT_EQ(sent.mark.serial, u"");
}

// A row in doubt: shown with the switch it was sent to; set free only with --force, saying what it risks;
// spoiled as the normal way out.
TEST(PoolTool, RowsInDoubtAreShownWithTheirSwitchAndReleasingOneNeedsForce) {
    const auto db = freshPool();
    importRows(db, 0, 4);
    {
        Bench a(db, "bench-a");
        const auto r0 = a.claimFor(u"SW-1");
        ASSERT_EQ(r0.state, ports::ClaimState::Ready);
        // Row 0 goes into doubt with its mark for SW-1, with SW-2 as the other switch. Row 1 goes
        // into doubt with no other serial, which state shows as the serial being unknown.
        a.pool->inDoubt(r0.row, {u"SW-1", u"2026-12-13 09:00:00"}, u"SW-2");
        const auto r1 = a.claimFor(u"SW-2");
        ASSERT_EQ(r1.row.index, 1);
        a.pool->inDoubt(r1.row, {u"SW-2", u"2026-12-13 09:01:00"}, u"");
        ASSERT_TRUE(a.waitUntil([&] { return a.pool->undelivered() == 0; }));
        // Leaving the block drops bench-a, so state finds 2 rows in doubt and row 2 claimed by a
        // bench that is offline.
        ASSERT_EQ(a.claimFor(u"SW-3").row.index, 2); // held by bench-a, sent to SW-3
    }
    const auto state = tool({"--db", db, "state"});
    EXPECT_EQ(state.code, 0) << state.err;
    for (const char *line : {"存疑   2", "占用   1", "存疑的行", "0  bench-a  00-1a-00-00-00-00  sn0  SW-1  ",
                             "  SW-2  ", "1  bench-a  00-1a-00-00-00-01  sn1  SW-2  ", "（序列号未知）",
                             "2  bench-a  00-1a-00-00-00-02  sn2  "})
        EXPECT_TRUE(has(state.out, line)) << line << "\n" << state.out;
    EXPECT_TRUE(has(state.out, "  SW-3  ")) << state.out;

    // Without --force, a row in doubt is not freed. The message names the switch it went to, the
    // risk of two switches sharing one address, and the two ways out.
    const auto refused = tool({"--db", db, "release", "0"});
    EXPECT_EQ(refused.code, 1);
    for (const char *part :
         {"处于存疑状态", "序列号为 SW-1 的交换机", "两台交换机同一个MAC地址", "spoil", "release --force 0"})
        EXPECT_TRUE(has(refused.err, part)) << part << "\n" << refused.err;
    EXPECT_EQ(rowState(db, 0).first, "doubt");

    const auto spoiled = tool({"--db", db, "spoil", "0"});
    EXPECT_EQ(spoiled.code, 0) << spoiled.err;
    EXPECT_TRUE(has(spoiled.out, "存疑：工位 bench-a 曾把它发给序列号为 SW-1 的交换机）已作废"))
        << spoiled.out;
    const auto forced = tool({"--db", db, "release", "--force", "1"});
    EXPECT_EQ(forced.code, 0) << forced.err;
    // A forced release also clears the row's sent serial and doubt time.
    EXPECT_EQ(countRows(db, "idx = 1 AND state = 'free' AND sent_serial IS NULL AND doubt_at IS NULL"), 1);
    EXPECT_EQ(rowState(db, 0).first, "spoiled");
}

// Advisory locks are the server's, over all its databases: a bench of the same name on another pool of the
// same server is another bench, and says nothing about this pool's.
TEST(PoolTool, ABenchOfTheSameNameOnAnotherPoolOfTheServerIsNotThisPoolsBench) {
    const auto here = freshPool();
    const auto there = freshPool();
    importRows(here, 0, 2);
    importRows(there, 0, 2);
    {
        Bench gone(here, "bench-a");
        ASSERT_EQ(gone.claimFor(u"SW-1").state, ports::ClaimState::Ready);
    }
    Bench elsewhere(there, "bench-a");
    ASSERT_EQ(elsewhere.claimFor(u"SW-7").state, ports::ClaimState::Ready);

    const auto state = tool({"--db", here, "state"});
    // bench-a on the other pool is connected, yet this pool shows its bench-a offline.
    EXPECT_TRUE(has(state.out, "bench-a  离线  占用 1 行")) << state.out;
    const auto released = tool({"--db", here, "release", "--force", "0"});
    EXPECT_EQ(released.code, 0) << released.err;
    EXPECT_EQ(rowState(here, 0).first, "free");
    // There, row 0 is held by a connected bench-a, so even --force is refused.
    EXPECT_EQ(tool({"--db", there, "release", "--force", "0"}).code, 1); // that one is connected
}

} // namespace

namespace {

using namespace pooltest;

// A server that takes the connection and never answers: a listening Unix socket nobody reads.
class SilentServer {
public:
    // Names the socket in PostgreSQL's Unix-socket form, `.s.PGSQL.<port>`, inside a temporary
    // folder, so a conninfo with host set to that folder and port 5999 reaches it.
    SilentServer() {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        const std::string path = (m_dir.path() / ".s.PGSQL.5999").string();
        std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
        // ok only if socket, bind and listen all succeed. Nothing ever accepts, so the kernel
        // queues the connection and the client waits for an answer that never comes.
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
               ::listen(m_fd, 8) == 0;
    }
    ~SilentServer() { ::close(m_fd); }
    bool ok() const { return m_ok; }
    // The conninfo that leads to this socket.
    std::string conninfo() const {
        return "host=" + m_dir.path().string() + " port=5999 dbname=line user=admin";
    }

private:
    fakes::TempFolder m_dir;
    int m_fd = -1;
    bool m_ok = false;
};

// What the tool says: the cause, a bound on every wait, and never a password.
TEST(PoolTool, MessagesTellTheCauseBoundEveryWaitAndNeverShowAPassword) {
    const auto help = tool({"--help"});
    for (const char *part : {"进程列表", "~/.pgpass", "--timeout", "grant", "--viewer", "--force"})
        EXPECT_TRUE(has(help.out, part)) << part;

    const auto db = freshPool();
    // A password on the command line still works, exit 0, but the tool warns on stderr that it
    // shows in the process list, and never repeats it.
    const auto withPassword = tool({"--db", db + " password=s3cret", "state"});
    EXPECT_EQ(withPassword.code, 0) << withPassword.err;
    EXPECT_TRUE(has(withPassword.err, "进程列表")) << withPassword.err;
    EXPECT_FALSE(has(withPassword.err + withPassword.out, "s3cret"));

    // A mistyped pool.conf, open to everyone: the line and the key are named, nothing of the value.
    fakes::TempFolder dir;
    for (const std::string line : {"connection postgresql://bench:s3cret@db/skarvel?sslmode=require",
                                   "connection: host=db password=s3cret", "host=db password=s3cret"}) {
        dir.write("pool.conf", "# the line's pool\n" + line + "\n");
        ::chmod((dir.path() / "pool.conf").c_str(), 0644);
        const auto r = tool({"--conf", (dir.path() / "pool.conf").string(), "state"});
        EXPECT_EQ(r.code, 3);
        EXPECT_TRUE(has(r.err, "第 2 行")) << r.err;
        EXPECT_FALSE(has(r.err + r.out, "s3cret")) << r.err;
    }

    SilentServer silent;
    ASSERT_TRUE(silent.ok());
    const auto waited =
        tool({"--db", silent.conninfo(), "--timeout", "1", "state"}, std::chrono::seconds(60));
    EXPECT_EQ(waited.code, 3) << waited.err;
    EXPECT_TRUE(has(waited.err, "服务器在 1 秒内没有回答")) << waited.err;
    // A timeout of 0 is a mistake on the command line, exit 2.
    EXPECT_EQ(tool({"--timeout", "0", "state"}).code, 2);
}

} // namespace
