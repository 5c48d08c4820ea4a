// MAC writing with the line's pool: the row comes from the pool and is claimed before its command is sent;
// nothing is sent while the pool has no row for this bench; a confirmation is logged first, then handed to
// the pool; the folder's list is not used.
#include "app/startup.h"
#include "app/status.h"
#include "fakes/fakes.h"
#include "receive/mac.h"
#include "receive/oncomm.h"
#include "tools/modes.h"

#include <gtest/gtest.h>

#include <deque>

using fakes::TestForm;
using fakes::u16;
using ports::ClaimState;

namespace {

std::u16string bootText(const std::u16string &serial) {
    return u"\r\nSkarvel SX-2400 switch\r\nSerial number: " + serial +
           u"\r\nMemory test ... OK\r\nBIOS BOOTING[Ctrl+B Enter BIOS]... 3";
}
const std::u16string kBootText = bootText(u"SW-9");
const std::u16string kMenu = u"\r\nSkarvel switch BIOS setup\r\n[Boot]: ";
const ports::PoolRow kRow{41, u"sn41", u"00-1a-2b-3c-4d-41"};

using FakePool = fakes::FakeMacPool;

struct PoolBench {
    TestForm t;
    FakePool pool;
    explicit PoolBench(const std::string &log = "") {
        t.dir.write("macna.txt", " 7 \r\n");
        if (!log.empty())
            t.dir.write("macnamac.txt", log);
        t.f.macPool.pool = &pool;
        app::Form_Load(t.f);
        tools::Option2_MouseUp(t.f);
        EXPECT_TRUE(receive::macModeKey(t.f));
    }
    void receive(const std::u16string &batch) {
        t.serial.input.push_back(batch);
        t.f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(t.f);
    }
    std::vector<std::u16string> commands() const {
        std::vector<std::u16string> v;
        for (const auto &w : t.serial.writeTexts())
            if (w.starts_with(u"m ") || w.starts_with(u"M "))
                v.push_back(w);
        return v;
    }
};

TEST(MacWithPool, NoCommandUntilThePoolGivesARowThenTheConfirmationIsLoggedAndHandedToThePool) {
    PoolBench b;
    EXPECT_TRUE(b.t.f.ctrlc);
    EXPECT_EQ(b.t.f.Label1.Caption, u"MAC开始导入升级！（MAC池）");
    EXPECT_FALSE(b.t.dir.exists("betweenp.txt")); // the folder's list takes no part
    EXPECT_EQ(b.pool.opens, 1);

    b.receive(kBootText);
    b.receive(kMenu);
    EXPECT_EQ(b.pool.claims, std::vector<std::u16string>{u"SW-9"}); // asked for this switch
    EXPECT_TRUE(b.commands().empty());
    EXPECT_EQ(b.t.f.Label1.Caption, u"正在向MAC池申请MAC地址……");
    const auto waitsForTheServer = [&] {
        return app::statusLine(b.t.f).procedures.find(u"交换机已在 BIOS 提示，等待MAC池服务器分配MAC地址") !=
               std::u16string::npos;
    };
    EXPECT_TRUE(waitsForTheServer());

    b.pool.answer = {ClaimState::Unavailable, {}, {}, u"MAC池服务器 db 现在无法使用"};
    receive::macPoolChanged(b.t.f);
    EXPECT_TRUE(b.commands().empty());
    EXPECT_EQ(b.t.f.Label1.Caption, u"MAC池服务器 db 现在无法使用");

    // The pool's answer brings the step back: the switch at its prompt gets the pool's row.
    b.pool.answer = {ClaimState::Ready, kRow, {}, {}};
    receive::macPoolChanged(b.t.f);
    ASSERT_EQ(b.commands(), std::vector<std::u16string>{u"m " + kRow.mac});
    EXPECT_FALSE(waitsForTheServer());

    b.receive(u"m 00-1a-2b-3c-4d-41\r\n00:1a:2b:3c:4d:41\r\n[Boot]: ");
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), "sn41\t00-1a-2b-3c-4d-41\tSW-9\t2026-12-12 21:30:16\r\n");
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 8 \r\n"); // this bench's count
    ASSERT_EQ(b.pool.confirmed.size(), 1u);
    EXPECT_EQ(b.pool.confirmed[0].first, kRow);
    EXPECT_EQ(b.pool.confirmed[0].second.serial, u"SW-9");
    EXPECT_EQ(b.t.f.Label1.Caption,
              u"已写入第 8 个MAC地址：00-1a-2b-3c-4d-41\r\n\r\n------序列号为:----------- --sn41");
    EXPECT_TRUE(b.t.f.ctrlc);
    // The next switch, and the pool is asked for its row at its prompt: leaving MAC mode ends the wait.
    b.pool.answer = {ClaimState::Waiting, {}, {}, {}};
    b.receive(bootText(u"SW-10"));
    b.receive(kMenu);
    EXPECT_TRUE(waitsForTheServer());
    EXPECT_FALSE(receive::macModeKey(b.t.f));
    EXPECT_FALSE(b.t.f.macPool.asked);

    // The unit record names the pool's row and the switch.
    const auto day = b.t.dir.read("units-2026-12-12.txt");
    EXPECT_NE(day.find("\tmac\tdone\t41\t00-1a-2b-3c-4d-41\tSW-9\t"), std::string::npos) << day;
}

TEST(MacWithPool, ARestartBeforeTheConfirmationKeepsThePoolsRow) {
    PoolBench b;
    b.pool.answer = {ClaimState::Ready, kRow, {}, {}};
    b.receive(kBootText);
    b.receive(kMenu);
    ASSERT_EQ(b.commands().size(), 1u);
    b.receive(u"m 00-1a-2b-3c-4d-41\r\n" + kBootText); // power-cycled before it answered
    b.receive(kMenu);
    EXPECT_EQ(b.commands(), (std::vector<std::u16string>{u"m " + kRow.mac, u"m " + kRow.mac}));
    // The second command went out only once the pool had the row bound to this switch again.
    ASSERT_EQ(b.pool.binds.size(), 1u);
    EXPECT_EQ(b.pool.binds[0].first, kRow);
    EXPECT_EQ(b.pool.binds[0].second.serial, u"SW-9");
    EXPECT_TRUE(b.pool.confirmed.empty());
    EXPECT_FALSE(b.t.dir.exists("macnamac.txt"));
}

TEST(MacWithPool, NoRowLeftOrARowThisBenchLoggedEndsMacMode) {
    {
        PoolBench b;
        b.pool.answer = {ClaimState::Exhausted, {}, {}, {}};
        b.t.dialogs.answers.push_back(ports::Answer::Ok);
        b.receive(kBootText);
        b.receive(kMenu);
        EXPECT_FALSE(b.t.f.ctrlc);
        ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
        EXPECT_NE(b.t.dialogs.shown[0].text.find(u"MAC池中已没有空闲的MAC地址"), std::u16string::npos);
        EXPECT_TRUE(b.commands().empty());
    }
    {
        PoolBench b("sn41\t00-1A-2B-3C-4D-41\r\n");
        b.pool.answer = {ClaimState::Ready, kRow, {}, {}};
        b.t.dialogs.answers.push_back(ports::Answer::Ok);
        b.receive(kBootText);
        b.receive(kMenu);
        EXPECT_FALSE(b.t.f.ctrlc);
        EXPECT_TRUE(b.commands().empty());
        ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
        EXPECT_NE(b.t.dialogs.shown[0].text.find(u"MAC池第 41 行的MAC地址 00-1a-2b-3c-4d-41"),
                  std::u16string::npos);
    }
}

// The pool tells of a row this bench sent and no switch confirmed (the bench was killed and its folder's
// binding is gone): the same switch gets it again; another switch never does — the row is reported to the
// pool as in doubt, and that switch gets a row of its own.
TEST(MacWithPool, ARowThePoolSaysWasSentGoesOnlyToTheSwitchItWasSentTo) {
    const ports::PoolRow fresh{42, u"sn42", u"00-1a-2b-3c-4d-42"};
    for (const bool sameSwitch : {true, false}) {
        PoolBench b;
        b.pool.first = {{ClaimState::Sent, kRow, {u"SW-9", u"2026-12-12 21:00:00"}, {}}};
        b.pool.answer = {ClaimState::Ready, fresh, {}, {}};
        b.receive(bootText(sameSwitch ? u"SW-9" : u"SW-10"));
        b.receive(kMenu);
        ASSERT_EQ(b.commands(), std::vector<std::u16string>{u"m " + (sameSwitch ? kRow : fresh).mac});
        if (sameSwitch) {
            EXPECT_TRUE(b.pool.doubts.empty());
            ASSERT_EQ(b.pool.binds.size(), 1u);
            EXPECT_EQ(b.pool.binds[0].first, kRow);
            continue;
        }
        ASSERT_EQ(b.pool.doubts.size(), 1u);
        EXPECT_EQ(b.pool.doubts[0].first, kRow);
        EXPECT_EQ(b.pool.doubts[0].second.serial, u"SW-9");
        EXPECT_NE(b.t.dir.read("macdoubt.txt").find("00-1a-2b-3c-4d-41\tSW-9\t2026-12-12 21:00:00\t"),
                  std::string::npos);
    }
}

// A row the pool no longer holds as this bench's (released and given elsewhere while the bench was away) is
// never sent again, and Label1 says why.
TEST(MacWithPool, ARowNoLongerThisBenchsIsNeverSentAgain) {
    PoolBench b;
    b.pool.answer = {ClaimState::Ready, kRow, {}, {}};
    b.receive(kBootText);
    b.receive(kMenu);
    ASSERT_EQ(b.commands().size(), 1u);
    b.pool.bindAnswer =
        ports::Claim{ClaimState::Stop, kRow, {}, u"MAC池第 41 行已不属于本工位，没有再次写入。"};
    b.receive(u"m 00-1a-2b-3c-4d-41\r\n" + kBootText); // power-cycled before it answered
    b.receive(kMenu);
    EXPECT_EQ(b.commands().size(), 1u);
    EXPECT_EQ(b.t.f.Label1.Caption, u"MAC池第 41 行已不属于本工位，没有再次写入。");
    EXPECT_TRUE(b.t.f.ctrlc);
}

TEST(MacWithPool, ARefusedPoolConfStartsNoMacMode) {
    TestForm t;
    t.dir.write("macna.txt", " 0 \r\n");
    t.dir.write("MACautro.txt", "SN1\t00-1a-2b-3c-4d-01\r\n");
    t.f.macPool.problem = u"MAC池配置文件 pool.conf 中写有密码，但别的用户也能读写这个文件";
    app::Form_Load(t.f);
    tools::Option2_MouseUp(t.f);
    EXPECT_TRUE(receive::macModeKey(t.f));
    EXPECT_FALSE(t.f.ctrlc);
    EXPECT_EQ(t.f.Label1.Caption, u"MAC池配置有误，MAC模式没有开始！\r\n" + t.f.macPool.problem);
}

} // namespace
