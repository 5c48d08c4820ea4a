#include "fakes/fakes.h"
#include "legacy/text.h"
#include "receive/mac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using fakes::TestForm;
using fakes::u16;
using ports::TimerId;

namespace {

const std::u16string kBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]... 3";
const std::u16string kUsedUp = u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。";
const std::u16string kUnusable = u"请注意：MAC地址错误或没有初始化文本，现已退出MAC模式！";

std::string list(int rows) {
    std::string s = "serial\taddress\r\n";
    for (int i = 0; i < rows; ++i)
        s += "SN" + std::to_string(i) + "\t00-1A-2B-3C-4D-" + std::to_string(10 + i) + "\r\n";
    return s;
}
std::u16string mac(int row) {
    return u"00-1a-2b-3c-4d-" + u16(std::to_string(10 + row));
}
std::u16string colon(int row) {
    return u"00:1a:2b:3c:4d:" + u16(std::to_string(10 + row));
}

// A window in machine control with a MAC list of `rows` rows and MAC mode on.
struct MacBench {
    TestForm t;
    explicit MacBench(int rows = 3, const std::string &counter = " 0 \r\n") {
        t.dir.write("macna.txt", counter);
        t.dir.write("MACautro.txt", list(rows));
        t.load();
        t.f.ctrlb = true;
        t.f.goodgirl = 0;
        t.f.RichTextBox1.setText(u"");
        EXPECT_TRUE(receive::macModeKey(t.f));
        EXPECT_TRUE(t.f.ctrlc);
    }
    // One receive event in MAC mode: the batch goes in at goodgirl (the top of the pane), then the step runs.
    void receive(const std::u16string &batch) {
        t.f.RichTextBox1.setSelStart(t.f.goodgirl);
        t.f.RichTextBox1.insertAtCaret(batch);
        receive::macStep(t.f);
    }
    // A switch from power-on to its confirmation.
    void writeSwitch(const std::u16string &reply) {
        receive(kBanner);
        receive(u"\r\n\r\nSkarvel switch BIOS setup, version V1.3.0\r\n[Boot]: ");
        receive(reply + u"\r\n[Boot]: ");
    }
    std::vector<std::u16string> writes() const { return t.serial.writeTexts(); }
};

TEST(MacModeKey, StartsMacModeWithTheListAndStopsItOnTheSecondPress) {
    MacBench b;
    EXPECT_EQ(b.t.f.Label1.Caption, u"MAC开始导入升级！");
    EXPECT_EQ(b.t.f.lmc, 3);
    EXPECT_TRUE(b.t.f.printboo && b.t.f.disp && b.t.f.comp);
    EXPECT_EQ(b.t.f.macfieldValue(2, 2), mac(2));

    EXPECT_FALSE(receive::macModeKey(b.t.f)); // not consumed: the caller types the Esc
    EXPECT_FALSE(b.t.f.ctrlc);
    EXPECT_EQ(b.t.f.Label1.Caption, u"退出MAC导入升级！");
    EXPECT_EQ(b.t.f.Label1.FontSize, 18);
}

TEST(MacModeKey, WithoutAListFileMacModeDoesNotStart) {
    TestForm t;
    t.load();
    t.f.ctrlb = true;
    t.dialogs.answers.push_back(ports::Answer::Ok);
    EXPECT_TRUE(receive::macModeKey(t.f));
    EXPECT_FALSE(t.f.ctrlc);
    EXPECT_EQ(t.f.lmc, 0);
    EXPECT_EQ(t.dialogs.shown.size(), 1u);
}

TEST(MacStep, WritesOneSwitchFromBootBannerToConfirmation) {
    MacBench b;
    b.receive(u"Memory test ... OK\r\nSwitch BIOS version V1.3.0\r\n" + kBanner);
    ASSERT_EQ(b.writes(), std::vector<std::u16string>{u"\x02"});
    EXPECT_TRUE(b.t.f.rongchuoos);
    EXPECT_FALSE(b.t.f.macbios); // the "OK" of the memory test confirms nothing

    b.receive(kBanner); // a second banner gets no second Ctrl+B
    EXPECT_EQ(b.writes().size(), 1u);

    b.receive(u"\r\n[Boot]: ");
    ASSERT_EQ(b.writes(), (std::vector<std::u16string>{u"\x02", u"m " + mac(0), u"\r\n"}));
    EXPECT_NEAR(b.t.serial.writes[2].time - b.t.serial.writes[1].time, 0.02, 1e-9); // delay(hold)
    EXPECT_TRUE(b.t.f.macbios);
    EXPECT_TRUE(b.t.f.outs);
    EXPECT_TRUE(b.t.timers.enabled(TimerId::Timer2));
    EXPECT_EQ(b.t.f.Label1.Caption, u" MAC 正在写入------");
    EXPECT_EQ(b.t.events.count, 1);

    b.receive(u"m " + mac(0) + u"\r\n"); // the echo alone confirms nothing
    EXPECT_TRUE(b.t.f.macbios);
    const int cls = b.t.surface.clsCount;
    b.receive(colon(0) + u"\r\n[Boot]: ");
    EXPECT_FALSE(b.t.f.macbios);
    EXPECT_FALSE(b.t.f.rongchuoos);
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_FALSE(b.t.timers.enabled(TimerId::Timer2));
    EXPECT_EQ(b.t.rtb1.text(), u"");
    EXPECT_EQ(b.t.surface.clsCount, cls + 1);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 1 \r\n");
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), "sn0\t00-1a-2b-3c-4d-10\r\n");
    EXPECT_EQ(b.t.f.Me.Caption, u"Skarvel 串口通信  已写入第 1 个MAC地址：" + mac(0) + u"序列号为:sn0");
    EXPECT_EQ(b.t.f.Label1.Caption,
              u"已写入第 1 个MAC地址：" + mac(0) + u"\r\n\r\n------序列号为:----------- --sn0");
    EXPECT_EQ(b.t.f.Label1.FontSize, 20);
    EXPECT_TRUE(b.t.f.ctrlc);
    EXPECT_EQ(b.writes().size(), 3u); // the "[Boot]: " of the confirming batch sends nothing
}

struct LetterCase {
    std::u16string pane;
    std::u16string letter;
};

class MacCommandLetter : public ::testing::TestWithParam<LetterCase> {};

TEST_P(MacCommandLetter, DependsOnTheBiosVersionInThePane) {
    MacBench b;
    b.receive(GetParam().pane);
    ASSERT_EQ(b.writes().size(), 2u);
    EXPECT_EQ(b.writes()[0], GetParam().letter + mac(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, MacCommandLetter,
                         ::testing::Values(LetterCase{u"version V1.2.7\r\n[Boot]: ", u"M "},
                                           LetterCase{u"version V2.0.1\r\n[Boot]: ", u"m "},
                                           LetterCase{u"V1.2\r\n[Boot]: ", u"m "},
                                           LetterCase{u"[Boot]: x.2.", u"M "}));

TEST(MacStep, OkConfirmsOnlyACommandThatWasSent) {
    MacBench b;
    b.receive(u"OK\r\nOK");
    EXPECT_EQ(b.t.f.macna, 0);
    EXPECT_FALSE(b.t.dir.exists("macnamac.txt"));
    b.receive(u"[Boot]: ");
    b.receive(u"OK\r\n");
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), "sn0\t00-1a-2b-3c-4d-10\r\n");
}

TEST(MacStep, TheEchoOfAnAddressListedInColonFormIsNoConfirmation) {
    TestForm t;
    t.dir.write("MACautro.txt", "SN0\t00:1a:2b:3c:4d:5e\r\n");
    t.load();
    t.f.ctrlb = true;
    ASSERT_TRUE(receive::macModeKey(t.f));
    t.rtb1.setText(u"[Boot]: ");
    receive::macStep(t.f);
    ASSERT_TRUE(t.f.macbios);
    t.rtb1.setText(u"m 00:1a:2b:3c:4d:5e\r\n" + t.rtb1.text());
    receive::macStep(t.f);
    EXPECT_TRUE(t.f.macbios);
    t.dialogs.answers.push_back(ports::Answer::Ok); // the list is used up
    t.rtb1.setText(u"00:1a:2b:3c:4d:5e\r\n" + t.rtb1.text());
    receive::macStep(t.f);
    EXPECT_FALSE(t.f.macbios);
    EXPECT_EQ(t.f.macna, 1);
}

TEST(MacStep, AnAddressShownInUpperCaseIsConfirmedOnlyByOk) {
    MacBench b;
    b.receive(u"[Boot]: ");
    b.receive(u"00:1A:2B:3C:4D:10\r\n");
    EXPECT_TRUE(b.t.f.macbios);
    EXPECT_EQ(b.t.f.macna, 0);
}

TEST(MacStep, ThreeSwitchesGetOneRowEachAndTheLogListsThemInOrder) {
    MacBench b(5);
    for (int i = 0; i < 3; ++i)
        b.writeSwitch(colon(i));
    EXPECT_EQ(b.t.f.macna, 3);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 3 \r\n");
    EXPECT_EQ(b.t.dir.read("macnamac.txt"),
              "sn0\t00-1a-2b-3c-4d-10\r\nsn1\t00-1a-2b-3c-4d-11\r\nsn2\t00-1a-2b-3c-4d-12\r\n");
    std::vector<std::u16string> commands;
    for (const auto &w : b.writes())
        if (w.starts_with(u"m "))
            commands.push_back(w);
    EXPECT_EQ(commands, (std::vector<std::u16string>{u"m " + mac(0), u"m " + mac(1), u"m " + mac(2)}));
}

TEST(MacStep, TheLastRowEndsMacModeWithTheUsedUpMessage) {
    MacBench b(5, " 4 \r\n");
    b.t.dialogs.answers.push_back(ports::Answer::Ok);
    b.writeSwitch(colon(4));
    EXPECT_EQ(b.t.f.macna, 5);
    EXPECT_EQ(b.t.f.Me.Caption, u"Skarvel 串口通信  已写入第 5 个MAC地址：" + mac(4) + u"序列号为:sn4");
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_EQ(b.t.dialogs.shown[0].text, kUsedUp);
    EXPECT_FALSE(b.t.f.ctrlc);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), "sn4\t00-1a-2b-3c-4d-14\r\n");
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 5 \r\n");
}

TEST(MacStep, AShortAddressEndsMacModeWithoutSendingAndTheErrorStays) {
    TestForm t;
    t.dir.write("MACautro.txt", "SN0\t00-1a-2b-3c-4d-5\r\n"); // 16 characters
    t.load();
    t.f.ctrlb = true;
    ASSERT_TRUE(receive::macModeKey(t.f));
    t.rtb1.setText(u"[Boot]: ");
    receive::macStep(t.f);
    EXPECT_TRUE(t.serial.writes.empty());
    EXPECT_EQ(t.f.Label1.Caption, kUnusable);
    EXPECT_FALSE(t.f.ctrlc);
    EXPECT_FALSE(t.f.macbios);
    EXPECT_FALSE(t.timers.enabled(TimerId::Timer2)); // no watchdog text will cover the error
}

TEST(MacStep, ARowBeyondTheListIsNeverSentEvenIfAnEarlierListFilledIt) {
    MacBench b(5, " 3 \r\n");
    // A shorter list now: row 3 still holds the earlier list's address in the table.
    b.t.dir.write("MACautro.txt", list(3));
    receive::macModeKey(b.t.f);
    ASSERT_TRUE(receive::macModeKey(b.t.f));
    EXPECT_EQ(b.t.f.lmc, 3);
    b.receive(u"[Boot]: ");
    EXPECT_TRUE(b.writes().empty());
    EXPECT_EQ(b.t.f.Label1.Caption, kUnusable);
    EXPECT_FALSE(b.t.f.ctrlc);
}

TEST(MacWatchdog, ReportsOnceAndKeepsWaitingForTheConfirmation) {
    MacBench b;
    b.receive(u"[Boot]: ");
    receive::Timer2_Timer(b.t.f);
    EXPECT_EQ(b.t.f.Label1.Caption, u"MAC地址自动化写入中断，请检查重试！");
    EXPECT_FALSE(b.t.timers.enabled(TimerId::Timer2));
    EXPECT_TRUE(b.t.f.macbios);
    b.receive(colon(0));
    EXPECT_EQ(b.t.f.macna, 1);
}

// The program stopped after the log line of row 1 was written and before the counter was saved.
TEST(MacRecovery, ARowLoggedButNotCountedIsCountedWhenMacModeStarts) {
    TestForm t;
    t.dir.write("macna.txt", " 1 \r\n");
    t.dir.write("macnamac.txt", "sn0\t00-1a-2b-3c-4d-10\r\nsn1\t00-1a-2b-3c-4d-11\r\n");
    t.dir.write("MACautro.txt", list(3));
    t.load();
    t.f.ctrlb = true;
    ASSERT_TRUE(receive::macModeKey(t.f));
    EXPECT_EQ(t.f.macna, 2);
    EXPECT_EQ(t.dir.read("macna.txt"), " 2 \r\n");
    EXPECT_EQ(t.f.Label1.Caption.rfind(u"MAC开始导入升级！\r\n", 0), 0u);
    EXPECT_NE(t.f.Label1.Caption.find(u"恢复为 2"), std::u16string::npos);
}

struct NoRecoveryCase {
    const char *name;
    std::string log;
};

class MacNoRecovery : public ::testing::TestWithParam<NoRecoveryCase> {};

TEST_P(MacNoRecovery, TheCounterStaysWhenTheLogDoesNotEndWithTheCurrentRow) {
    TestForm t;
    t.dir.write("macna.txt", " 1 \r\n");
    if (!GetParam().log.empty())
        t.dir.write("macnamac.txt", GetParam().log);
    t.dir.write("MACautro.txt", list(3));
    t.load();
    t.f.ctrlb = true;
    ASSERT_TRUE(receive::macModeKey(t.f));
    EXPECT_EQ(t.f.macna, 1);
    EXPECT_EQ(t.dir.read("macna.txt"), " 1 \r\n");
    EXPECT_EQ(t.f.Label1.Caption, u"MAC开始导入升级！");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacNoRecovery,
    ::testing::Values(NoRecoveryCase{"NoLog", ""},
                      NoRecoveryCase{"LastLineIsThePreviousRow", "sn0\t00-1a-2b-3c-4d-10\r\n"},
                      NoRecoveryCase{"LastLineWasCutOff", "sn0\t00-1a-2b-3c-4d-10\r\nsn1\t00-1a"},
                      NoRecoveryCase{"AnotherListsRow", "sn1\t00-1a-2b-3c-4d-99\r\n"}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(MacRecovery, ALineCutOffByAPowerLossStaysOnItsOwnLine) {
    MacBench b(3, " 1 \r\n");
    b.t.dir.write("macnamac.txt", "sn0\t00-1a-2b-3c-4d-10\r\nsn1\t00-1a");
    b.writeSwitch(colon(1));
    EXPECT_EQ(b.t.dir.read("macnamac.txt"),
              "sn0\t00-1a-2b-3c-4d-10\r\nsn1\t00-1a\r\nsn1\t00-1a-2b-3c-4d-11\r\n");
}

TEST(MacFiles, ALogThatCannotBeWrittenCountsNothingAndEndsMacMode) {
    MacBench b;
    std::filesystem::create_directory(b.t.dir.path() / "macnamac.txt");
    b.t.dialogs.answers.push_back(ports::Answer::Ok);
    b.writeSwitch(colon(0));
    EXPECT_EQ(b.t.f.macna, 0);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 0 \r\n");
    EXPECT_FALSE(b.t.f.ctrlc);
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_NE(b.t.dialogs.shown[0].text.find(u"macnamac.txt"), std::u16string::npos);
}

TEST(MacFiles, ACounterThatCannotBeSavedEndsMacModeAndTheLogCarriesTheRowToTheNextStart) {
    MacBench b;
    std::filesystem::remove(b.t.dir.path() / "macna.txt");
    std::filesystem::create_directory(b.t.dir.path() / "macna.txt");
    std::filesystem::create_directory(b.t.dir.path() / "macna.txt" / "keep"); // a rename cannot replace it
    b.t.dialogs.answers.push_back(ports::Answer::Ok);
    b.writeSwitch(colon(0));
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_FALSE(b.t.f.ctrlc);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), "sn0\t00-1a-2b-3c-4d-10\r\n");
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_NE(b.t.dialogs.shown[0].text.find(u"macna.txt"), std::u16string::npos);

    // The next start reads no counter (0); the log's last line is row 0, so MAC mode goes on at row 1.
    b.t.f.macna = 0;
    std::filesystem::remove_all(b.t.dir.path() / "macna.txt");
    ASSERT_TRUE(receive::macModeKey(b.t.f));
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 1 \r\n");
}

} // namespace
