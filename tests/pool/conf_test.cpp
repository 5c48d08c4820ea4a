// pool.conf: what is taken, what is refused and why, and that a password never shows in the reason.
#include "fakes/fakes.h"
#include "legacy/text.h"
#include "pool/PgConn.h"
#include "pool/PoolConf.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

struct ConfCase {
    const char *name;
    std::string text;
    mode_t mode;
    bool needBench;
    bool taken;
    std::u16string reasonHas; // with a refusal
};

class PoolConfFile : public ::testing::TestWithParam<ConfCase> {};

TEST_P(PoolConfFile, IsTakenOrRefusedWithItsReason) {
    const auto &c = GetParam();
    fakes::TempFolder dir;
    dir.write("pool.conf", c.text);
    ASSERT_EQ(::chmod((dir.path() / "pool.conf").c_str(), c.mode), 0);
    const auto read = pool::readPoolConf(dir.path() / "pool.conf", c.needBench);
    EXPECT_EQ(read.conf.has_value(), c.taken) << legacy::toUtf8(read.error);
    if (!c.taken) {
        EXPECT_NE(read.error.find(c.reasonHas), std::u16string::npos) << legacy::toUtf8(read.error);
        EXPECT_EQ(read.error.find(u"s3cret"), std::u16string::npos) << legacy::toUtf8(read.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PoolConfFile,
    ::testing::Values(
        ConfCase{"Plain",
                 "# line 1\nbench = bench-03\nconnection = host=db dbname=skarvel\n",
                 0644,
                 true,
                 true,
                 {}},
        ConfCase{"CrLfAndBom",
                 "\xEF\xBB\xBF"
                 "bench=b1\r\nconnection=dbname=skarvel\r\n",
                 0644,
                 true,
                 true,
                 {}},
        ConfCase{"PasswordInOwnerOnlyFile",
                 "bench = b\nconnection = host=db password=s3cret\n",
                 0600,
                 true,
                 true,
                 {}},
        ConfCase{"PasswordReadableByOthers", "bench = b\nconnection = host=db password=s3cret\n", 0644, true,
                 false, u"chmod 600"},
        ConfCase{"PasswordInUriWritableByGroup", "bench = b\nconnection = postgresql://u:s3cret@db/skarvel\n",
                 0620, true, false, u"~/.pgpass"},
        ConfCase{"NoBench", "connection = host=db\n", 0644, true, false, u"bench"},
        ConfCase{"NoBenchForTheTool", "connection = host=db\n", 0644, false, true, {}},
        ConfCase{"NoConnection", "bench = b\n", 0644, true, false, u"connection"},
        ConfCase{"UnknownName", "bench = b\nconnection = host=db\npasswd = s3cret\n", 0644, true, false,
                 u"第 3 行"},
        ConfCase{"NotNameValue", "bench = b\nconnection = host=db\ns3cret\n", 0644, true, false, u"第 3 行"},
        ConfCase{"UnreadableConnection", "bench = b\nconnection = host=db password='s3cret\n", 0600, true,
                 false, u"无法解析"},
        // Mistyped lines are named by their number and known name only: what follows may be a password.
        ConfCase{"ColonForEquals", "bench = b\nconnection: postgresql://bench:s3cret@db/skarvel\n", 0644,
                 true, false, u"第 2 行的 connection 后面应当是“=”"},
        ConfCase{"SpaceForEqualsWithAParameter",
                 "bench = b\nconnection postgresql://bench:s3cret@db/skarvel?sslmode=require\n", 0644, true,
                 false, u"第 2 行的 connection 后面应当是“=”"},
        ConfCase{"ColonForEqualsInKeywords", "bench = b\nconnection: host=db password=s3cret\n", 0644, true,
                 false, u"第 2 行的 connection"},
        ConfCase{"PastedWithoutItsName", "bench = b\nhost=db user=bench password=s3cret\n", 0644, true, false,
                 u"第 2 行不是“bench = 值”或“connection = 值”的形式"},
        ConfCase{"ASecretWhereTheNameGoes", "bench = b\ns3cret = connection\n", 0644, true, false,
                 u"第 2 行不是"}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(PoolConf, MissingFileIsSaid) {
    fakes::TempFolder dir;
    const auto read = pool::readPoolConf(dir.path() / "pool.conf", true);
    EXPECT_FALSE(read.conf);
    EXPECT_NE(read.error.find(u"pool.conf"), std::u16string::npos);
}

TEST(PoolConf, ServerNamesAndErrorsNeverCarryTheUserOrPassword) {
    EXPECT_EQ(pool::serverName("host=db.line1 port=5433 dbname=skarvel user=admin password=s3cret"),
              "db.line1:5433/skarvel");
    EXPECT_EQ(pool::serverName("postgresql://admin:s3cret@db.line1/skarvel"), "db.line1/skarvel");
    EXPECT_EQ(pool::redact("auth failed for s3cret and s3cret", pool::connectionSecrets("password=s3cret")),
              "auth failed for *** and ***");
}

} // namespace
