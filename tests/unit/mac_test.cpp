#include "app/startup.h"
#include "fakes/fakes.h"
#include "input/keyboard.h"
#include "legacy/text.h"
#include "receive/mac.h"
#include "receive/oncomm.h"
#include "tools/modes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using fakes::TestForm;
using fakes::u16;
using ports::Answer;
using ports::TimerId;

namespace {

const std::u16string kBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]... 3";
// What a switch prints at power-on, up to its boot banner: its serial number, and the memory test's "OK"
// before the banner.
std::u16string bootText(const std::u16string &serial) {
    return u"\r\n\r\nSkarvel SX-2400 switch\r\nSerial number: " + serial +
           u"\r\nMemory test ... OK\r\nSwitch BIOS version V1.3.0\r\n" + kBanner;
}
const std::u16string kBootText = bootText(u"X");
const std::u16string kMenu = u"\r\n\r\nSkarvel switch BIOS setup, version V1.3.0\r\n[Boot]: ";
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
// A line of the log as another tool (or an earlier version) wrote it: the list's serial and the address.
std::string logLine(int row) {
    return "sn" + std::to_string(row) + "\t00-1a-2b-3c-4d-" + std::to_string(10 + row) + "\r\n";
}
// The log's line of a row confirmed now by the switch that printed `switchSerial`.
std::string written(int row, const std::string &switchSerial) {
    return "sn" + std::to_string(row) + "\t00-1a-2b-3c-4d-" + std::to_string(10 + row) + "\t" + switchSerial +
           "\t2026-12-12 21:30:16\r\n";
}
bool has(const std::u16string &text, const std::u16string &part) {
    return text.find(part) != std::u16string::npos;
}

// A window in machine control with a MAC list of `rows` rows, a log and MAC mode on. `answers` answer the
// boxes MAC mode may ask when it starts.
struct MacBench {
    TestForm t;
    explicit MacBench(int rows = 3, const std::string &counter = " 0 \r\n", const std::string &log = "",
                      std::vector<Answer> answers = {}) {
        if (!counter.empty())
            t.dir.write("macna.txt", counter);
        if (!log.empty())
            t.dir.write("macnamac.txt", log);
        t.dir.write("MACautro.txt", list(rows));
        app::Form_Load(t.f);
        tools::Option2_MouseUp(t.f);
        for (auto a : answers)
            t.dialogs.answers.push_back(a);
        EXPECT_TRUE(receive::macModeKey(t.f));
        EXPECT_TRUE(t.dialogs.answers.empty()) << "a question MAC mode did not ask";
    }
    // One receive event in machine control.
    void receive(const std::u16string &batch) {
        t.serial.input.push_back(batch);
        t.f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(t.f);
    }
    // The next switch on the bench, from power-on to its MAC command; each switch has a serial number of its
    // own (SW1, SW2, ...), returned.
    std::u16string toCommand() {
        const std::u16string serial = u"SW" + u16(std::to_string(++switches));
        receive(bootText(serial));
        receive(kMenu);
        return serial;
    }
    // The next switch from power-on to its confirmation: the echo, the switch's answer and its prompt.
    std::u16string writeSwitch(const std::u16string &reply) {
        const auto serial = toCommand();
        receive(u"m " + lastCommandAddress() + u"\r\n" + reply + u"\r\n[Boot]: ");
        return serial;
    }
    int switches = 0;
    std::u16string lastCommandAddress() const {
        const auto c = commands();
        return c.empty() ? std::u16string() : c.back().substr(2);
    }
    std::vector<std::u16string> writes() const { return t.serial.writeTexts(); }
    // The MAC commands sent, in order.
    std::vector<std::u16string> commands() const {
        std::vector<std::u16string> v;
        for (const auto &w : writes())
            if (w.starts_with(u"m ") || w.starts_with(u"M "))
                v.push_back(w);
        return v;
    }
    // The operator types a line in the form console and presses Enter.
    void typeLine(const std::u16string &line) {
        for (char16_t c : line + u"\r") {
            int code = c;
            input::Form_KeyPress(t.f, code);
        }
    }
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
    t.dialogs.answers.push_back(Answer::Ok);
    EXPECT_TRUE(receive::macModeKey(t.f));
    EXPECT_FALSE(t.f.ctrlc);
    EXPECT_EQ(t.f.lmc, 0);
    EXPECT_EQ(t.dialogs.shown.size(), 1u);
}

TEST(MacStep, WritesOneSwitchFromBootBannerToConfirmation) {
    MacBench b;
    b.receive(kBootText);
    ASSERT_EQ(b.writes(), std::vector<std::u16string>{u"\x02"});
    EXPECT_TRUE(b.t.f.rongchuoos);
    EXPECT_FALSE(b.t.f.macbios); // the "OK" of the memory test confirms nothing

    b.receive(u" 2");
    b.receive(kMenu);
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
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, "X"));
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

TEST_P(MacCommandLetter, DependsOnTheBiosVersionTheSwitchShowed) {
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

TEST(MacStep, TheLetterComesFromTheBootTextBeforeTheBanner) {
    MacBench b;
    b.receive(u"Switch BIOS version V1.2.7\r\n" + kBanner);
    b.receive(kMenu); // the menu shows no version with ".2."
    ASSERT_EQ(b.commands(), std::vector<std::u16string>{u"M " + mac(0)});
}

TEST(MacStep, OkConfirmsOnlyACommandThatWasSent) {
    MacBench b;
    b.receive(u"OK\r\nOK");
    EXPECT_EQ(b.t.f.macna, 0);
    EXPECT_FALSE(b.t.dir.exists("macnamac.txt"));
    b.receive(u"[Boot]: ");
    b.receive(u"OK\r\n[Boot]: ");
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, "")); // the switch printed no serial number
}

TEST(MacStep, TheEchoOfAnAddressListedInColonFormIsNoConfirmation) {
    TestForm t;
    t.dir.write("MACautro.txt", "SN0\t00:1a:2b:3c:4d:5e\r\n");
    t.load();
    tools::Option2_MouseUp(t.f);
    ASSERT_TRUE(receive::macModeKey(t.f));
    const auto event = [&](const std::u16string &batch) {
        t.serial.input.push_back(batch);
        t.f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(t.f);
    };
    event(u"[Boot]: ");
    ASSERT_TRUE(t.f.macbios);
    event(u"m 00:1a:2b:3c:4d:5e\r\n[Boot]: ");
    EXPECT_TRUE(t.f.macbios);
    t.dialogs.answers.push_back(Answer::Ok); // the list is used up
    event(u"00:1a:2b:3c:4d:5e\r\n[Boot]: ");
    EXPECT_FALSE(t.f.macbios);
    EXPECT_EQ(t.f.macna, 1);
}

// A switch that shows its new address in upper case, with no "OK", has confirmed it.
TEST(MacStep, AnAddressShownInUpperCaseConfirms) {
    MacBench b;
    b.receive(u"[Boot]: ");
    b.receive(u"m " + mac(0) + u"\r\nMAC: 00:1A:2B:3C:4D:10\r\n");
    EXPECT_FALSE(b.t.f.macbios);
    EXPECT_EQ(b.t.f.macna, 1);
}

TEST(MacStep, ThreeSwitchesGetOneRowEachAndTheLogListsThemInOrder) {
    MacBench b(5);
    for (int i = 0; i < 3; ++i)
        b.writeSwitch(colon(i));
    EXPECT_EQ(b.t.f.macna, 3);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 3 \r\n");
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, "SW1") + written(1, "SW2") + written(2, "SW3"));
    EXPECT_EQ(b.commands(), (std::vector<std::u16string>{u"m " + mac(0), u"m " + mac(1), u"m " + mac(2)}));
}

TEST(MacStep, TheLastRowEndsMacModeWithTheUsedUpMessage) {
    MacBench b(5, " 4 \r\n");
    b.t.dialogs.answers.push_back(Answer::Ok);
    b.writeSwitch(colon(4));
    EXPECT_EQ(b.t.f.macna, 5);
    EXPECT_EQ(b.t.f.Me.Caption, u"Skarvel 串口通信  已写入第 5 个MAC地址：" + mac(4) + u"序列号为:sn4");
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_EQ(b.t.dialogs.shown[0].text, kUsedUp);
    EXPECT_FALSE(b.t.f.ctrlc);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(4, "SW1"));
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 5 \r\n");
}

TEST(MacStep, AShortAddressEndsMacModeWithoutSendingAndTheErrorStays) {
    TestForm t;
    t.dir.write("MACautro.txt", "SN0\t00-1a-2b-3c-4d-5\r\n"); // 16 characters
    t.load();
    tools::Option2_MouseUp(t.f);
    ASSERT_TRUE(receive::macModeKey(t.f));
    t.serial.input.push_back(u"[Boot]: ");
    t.f.MSComm1.CommEvent = 2;
    receive::MSComm1_OnComm(t.f);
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
    b.receive(colon(0) + u"\r\n[Boot]: ");
    EXPECT_EQ(b.t.f.macna, 1);
}

// ---- Nothing that is not an address is ever sent as one ----

struct AddressCase {
    const char *name;
    std::string address; // column 2 of the list's first row, as the file holds it
    std::u16string sent; // the command's address; empty: the row is unusable
};

class MacAddressShape : public ::testing::TestWithParam<AddressCase> {};

// A row whose address is not six pairs of hexadecimal digits joined by "-" (or ":") ends MAC mode with the
// unusable-row message: nothing sent, nothing logged, and the valid row after it is not reached in that run.
TEST_P(MacAddressShape, OnlySixPairsOfHexDigitsAreSent) {
    const auto &c = GetParam();
    MacBench b;
    b.t.dir.write("MACautro.txt", "SN00\t" + c.address + "\r\nSN01\t00-1a-2b-3c-4d-5f\r\n");
    receive::macModeKey(b.t.f);
    ASSERT_TRUE(receive::macModeKey(b.t.f));
    b.receive(u"[Boot]: ");
    if (!c.sent.empty()) {
        EXPECT_EQ(b.commands(), std::vector<std::u16string>{u"m " + c.sent});
        return;
    }
    EXPECT_TRUE(b.writes().empty());
    EXPECT_EQ(b.t.f.Label1.Caption, kUnusable);
    EXPECT_FALSE(b.t.f.ctrlc);
    b.receive(u"OK\r\n[Boot]: ");
    b.receive(kBootText);
    b.receive(kMenu);
    EXPECT_TRUE(b.commands().empty());
    EXPECT_FALSE(b.t.dir.exists("macnamac.txt"));
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 0 \r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacAddressShape,
    ::testing::Values(AddressCase{"Dashes", "00-1a-2b-3c-4d-5e", u"00-1a-2b-3c-4d-5e"},
                      AddressCase{"Colons", "00:1a:2b:3c:4d:5e", u"00:1a:2b:3c:4d:5e"},
                      AddressCase{"MixedCaseDigits", "00-1A-2b-3C-4d-5E", u"00-1a-2b-3c-4d-5e"},
                      AddressCase{"DigitsOnly", "00-11-22-33-44-55", u"00-11-22-33-44-55"},
                      AddressCase{"NotHex", "00-1a-2b-3c-4d-5g", u""},
                      AddressCase{"MixedSeparators", "00-1a:2b-3c-4d-5e", u""},
                      AddressCase{"BlanksBetween", "00 1a 2b 3c 4d 5e", u""},
                      AddressCase{"DotsBetween", "00.1a.2b.3c.4d.5e", u""},
                      AddressCase{"OneCharacterTooMany", "00-1a-2b-3c-4d-5e0", u""},
                      AddressCase{"SeventeenDigits", "001a2b3c4d5e00000", u""},
                      AddressCase{"ControlBytes", std::string(17, '\x01'), u""},
                      // Not valid UTF-8, so read as GB18030: each byte that starts no character gives one
                      // replacement character, seventeen in all.
                      AddressCase{"BinaryBytes", std::string(17, '\x80'), u""}),
    [](const auto &c) { return std::string(c.param.name); });

// ---- A confirmation counts only after the command and before the switch restarts ----

struct RestartCase {
    const char *name;
    std::vector<std::u16string> batches; // what the switch prints after the command
    bool asked;                          // the restart shows no serial number: the operator is asked
    std::string loggedAs;                // the switch's serial number in the log
};

class MacRestart : public ::testing::TestWithParam<RestartCase> {};

// A switch power-cycled after its command and before its confirmation holds no counted row: the row is not
// logged, the operator is told, and the booting switch gets Ctrl+B and then, being the same switch, the same
// row. A restart that shows no serial number is the same switch only when the operator says so.
TEST_P(MacRestart, ARebootBeforeTheConfirmationCountsNothingAndTheSameSwitchGetsTheSameRow) {
    MacBench b;
    b.toCommand();
    ASSERT_EQ(b.commands().size(), 1u);
    b.receive(u"m " + mac(0) + u"\r\n");
    for (const auto &batch : GetParam().batches)
        b.receive(batch);
    EXPECT_EQ(b.t.f.macna, 0);
    EXPECT_FALSE(b.t.dir.exists("macnamac.txt"));
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 0 \r\n");
    EXPECT_FALSE(b.t.f.macbios);
    EXPECT_FALSE(b.t.timers.enabled(TimerId::Timer2));
    EXPECT_TRUE(has(b.t.f.Label1.Caption, u"交换机在确认第 1 个MAC地址 " + mac(0) + u" 之前重新启动"))
        << fakes::u8(b.t.f.Label1.Caption);
    ASSERT_EQ(b.writes().back(), u"\x02"); // the booting switch is stopped in its BIOS

    if (GetParam().asked)
        b.t.dialogs.answers.push_back(Answer::Yes);
    b.receive(kMenu);
    EXPECT_EQ(b.t.dialogs.shown.size(), GetParam().asked ? 1u : 0u);
    EXPECT_EQ(b.commands(), (std::vector<std::u16string>{u"m " + mac(0), u"m " + mac(0)}));
    EXPECT_TRUE(has(b.t.f.Label1.Caption, u"之前重新启动")); // still in view while it is written again
    b.receive(u"m " + mac(0) + u"\r\n" + colon(0) + u"\r\n[Boot]: ");
    EXPECT_EQ(b.t.f.macna, 1);
    // The log names the switch by its serial number as it printed it last.
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, GetParam().loggedAs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacRestart,
    ::testing::Values(
        RestartCase{"BootTextInOneBatch", {bootText(u"SW1")}, false, "SW1"},
        RestartCase{"BootTextSplitAfterTheMemoryTest",
                    {u"\r\n\r\nSkarvel SX-2400 switch\r\nSerial number: SW1\r\nMemory test ... OK\r\n",
                     u"Switch BIOS version V1.3.0\r\n" + kBanner},
                    false,
                    "SW1"},
        RestartCase{"SerialInOtherCaseAndSpacing", {u"SERIAL NUMBER : sw1\r\n" + kBanner}, false, "sw1"},
        RestartCase{"BannerSplitAcrossTwoBatchesWithoutSerial",
                    {u"Memory test ... OK\r\nBIOS BOOT", u"ING[Ctrl+B Enter BIOS]... 3"},
                    true,
                    "SW1"}),
    [](const auto &c) { return std::string(c.param.name); });

// The boot banner of a switch that restarted after its Ctrl+B and before its BIOS prompt gets Ctrl+B again.
TEST(MacStep, ABannerAfterTheCtrlBIsANewBootAndGetsCtrlBAgain) {
    MacBench b;
    b.receive(kBootText);
    b.receive(u" 2");
    ASSERT_EQ(b.writes(), std::vector<std::u16string>{u"\x02"});
    b.receive(kBootText);
    EXPECT_EQ(b.writes(), (std::vector<std::u16string>{u"\x02", u"\x02"}));
}

// A switch that restarted before its Ctrl+B landed enters its BIOS on the new boot; its new banner and its
// BIOS prompt come in one batch, after which it waits at the prompt in silence: it gets its command at once.
TEST(MacStep, APromptThatCameWithANewBannerGetsTheCommandInTheSameEvent) {
    MacBench b;
    b.receive(kBootText);
    b.receive(kBootText + kMenu);
    EXPECT_EQ(b.writes(), (std::vector<std::u16string>{u"\x02", u"\x02", u"m " + mac(0), u"\r\n"}));
    EXPECT_TRUE(b.t.f.macbios);
}

// ---- After a success, the next command waits for a new boot and its Ctrl+B ----

TEST(MacStep, OkAndThePromptInTwoEventsGiveOneRowToOneSwitch) {
    MacBench b;
    b.toCommand();
    b.receive(u"m " + mac(0) + u"\r\nOK\r\n");
    b.receive(u"[Boot]: "); // 300 ms later
    EXPECT_EQ(b.t.f.macna, 1);
    b.receive(u"\r\n[Boot]: "); // the operator presses Enter on the same switch
    EXPECT_EQ(b.commands(), std::vector<std::u16string>{u"m " + mac(0)});
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, "SW1"));

    b.toCommand(); // the next switch boots
    EXPECT_EQ(b.commands(), (std::vector<std::u16string>{u"m " + mac(0), u"m " + mac(1)}));
}

// ---- What the operator does to the pane neither hides nor fakes a confirmation ----

struct PaneCase {
    const char *name;
    void (*empty)(MacBench &);
};

class MacPaneEmptied : public ::testing::TestWithParam<PaneCase> {};

TEST_P(MacPaneEmptied, WhileTheConfirmationIsAwaitedTheRowIsStillCountedOnce) {
    MacBench b;
    b.toCommand();
    b.receive(u"m " + mac(0) + u"\r\n");
    GetParam().empty(b);
    b.receive(colon(0) + u"\r\n[Boot]: ");
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, "SW1"));
    b.toCommand();
    EXPECT_EQ(b.commands(), (std::vector<std::u16string>{u"m " + mac(0), u"m " + mac(1)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, MacPaneEmptied,
                         ::testing::Values(PaneCase{"ClsCommand", [](MacBench &b) { b.typeLine(u"cls"); }},
                                           PaneCase{"MachineControlOffAndOn",
                                                    [](MacBench &b) {
                                                        tools::Option2_MouseUp(b.t.f);
                                                        tools::Option2_MouseUp(b.t.f);
                                                    }}),
                         [](const auto &c) { return std::string(c.param.name); });

// ---- The log is the record: a logged row is never sent without the operator's Yes ----

struct LoggedCase {
    const char *name;
    std::string counter; // empty: no counter file
    std::string log;
    int row;      // the row MAC mode starts on
    int afterLog; // the first row after the last one the log lists
};

class MacStartsOnALoggedRow : public ::testing::TestWithParam<LoggedCase> {};

TEST_P(MacStartsOnALoggedRow, YesWritesItAgain) {
    const auto &c = GetParam();
    MacBench b(5, c.counter, c.log, {Answer::Yes});
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    const auto &box = b.t.dialogs.shown[0];
    EXPECT_EQ(box.buttons, ports::Buttons::YesNo);
    EXPECT_EQ(box.defaultButton, ports::Default::Safe); // a stray Enter does not write an address twice
    const std::u16string n = u16(std::to_string(c.row + 1));
    EXPECT_TRUE(has(box.text, u"第 " + n + u" 个MAC地址 " + mac(c.row)) &&
                has(box.text, u"sn" + u16(std::to_string(c.row))))
        << fakes::u8(box.text);
    EXPECT_TRUE(b.t.f.ctrlc);
    b.writeSwitch(colon(c.row));
    EXPECT_EQ(b.commands(), std::vector<std::u16string>{u"m " + mac(c.row)});
    EXPECT_EQ(b.t.dir.read("macnamac.txt"),
              c.log + (c.log.ends_with("\n") ? "" : "\r\n") + written(c.row, "SW1"));
}

TEST_P(MacStartsOnALoggedRow, NoGoesOnAfterTheLogsLastRowAndSaysSo) {
    const auto &c = GetParam();
    MacBench b(5, c.counter, c.log, {Answer::No});
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_EQ(b.t.f.macna, c.afterLog);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " " + std::to_string(c.afterLog) + " \r\n");
    EXPECT_TRUE(has(b.t.f.Label1.Caption, u"从第 " + u16(std::to_string(c.afterLog + 1)) + u" 个MAC地址继续"))
        << fakes::u8(b.t.f.Label1.Caption);
    b.writeSwitch(colon(c.afterLog));
    EXPECT_EQ(b.commands(), std::vector<std::u16string>{u"m " + mac(c.afterLog)});
}

INSTANTIATE_TEST_SUITE_P(Cases, MacStartsOnALoggedRow,
                         ::testing::Values(LoggedCase{"CounterSetBackOnPurpose", " 1 \r\n",
                                                      logLine(0) + logLine(1) + logLine(2), 1, 3},
                                           LoggedCase{"StoppedAfterLoggingBeforeCounting", " 1 \r\n",
                                                      logLine(0) + logLine(1), 1, 2},
                                           LoggedCase{"LogLineCutOffByAPowerLoss", " 1 \r\n",
                                                      logLine(0) + "sn1\t00-1a", 1, 2}),
                         [](const auto &c) { return std::string(c.param.name); });

struct UnloggedCase {
    const char *name;
    std::string log;
};

class MacStartsOnAnUnloggedRow : public ::testing::TestWithParam<UnloggedCase> {};

TEST_P(MacStartsOnAnUnloggedRow, AsksNothingAndKeepsTheCounter) {
    MacBench b(3, " 1 \r\n", GetParam().log);
    EXPECT_TRUE(b.t.dialogs.shown.empty());
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 1 \r\n");
    EXPECT_EQ(b.t.f.Label1.Caption, u"MAC开始导入升级！");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MacStartsOnAnUnloggedRow,
    ::testing::Values(UnloggedCase{"NoLog", ""}, UnloggedCase{"LogEndsWithThePreviousRow", logLine(0)},
                      UnloggedCase{"AnotherAddressForTheSameSerial", "sn1\t00-1a-2b-3c-4d-99\r\n"}),
    [](const auto &c) { return std::string(c.param.name); });

TEST(MacRecord, ARowTheLogListsStopsMacModeNamingItBeforeItIsSent) {
    MacBench b(5, " 0 \r\n", logLine(1)); // row 1 was written on another day
    b.writeSwitch(colon(0));
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_TRUE(b.t.f.ctrlc);
    b.t.dialogs.answers.push_back(Answer::Ok);
    b.toCommand();
    EXPECT_FALSE(b.t.f.ctrlc);
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_TRUE(has(b.t.dialogs.shown[0].text, u"第 2 个MAC地址 " + mac(1)))
        << fakes::u8(b.t.dialogs.shown[0].text);
    EXPECT_EQ(b.commands().size(), 1u);
}

TEST(MacRecord, TheNoticeOfAnUnreadCounterStaysInViewWhenMacModeStarts) {
    MacBench b(3, "");
    EXPECT_TRUE(has(b.t.f.Label1.Caption, u"MAC开始导入升级！"));
    EXPECT_TRUE(has(b.t.f.Label1.Caption, u"macna.txt")) << fakes::u8(b.t.f.Label1.Caption);
}

TEST(MacRecord, TheAnswerNoOnAListWhoseRowsAreAllLoggedEndsMacMode) {
    MacBench b(2, " 0 \r\n", logLine(0) + logLine(1), {Answer::No, Answer::Ok});
    EXPECT_FALSE(b.t.f.ctrlc);
    ASSERT_EQ(b.t.dialogs.shown.size(), 2u);
    EXPECT_EQ(b.t.dialogs.shown[1].text, kUsedUp);
    b.toCommand();
    EXPECT_TRUE(b.commands().empty());
}

TEST(MacRecord, ALineCutOffByAPowerLossStaysOnItsOwnLine) {
    MacBench b(4, " 2 \r\n", logLine(0) + "sn1\t00-1a");
    b.writeSwitch(colon(2));
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), logLine(0) + "sn1\t00-1a\r\n" + written(2, "SW1"));
}

TEST(MacFiles, ALogThatCannotBeWrittenCountsNothingAndEndsMacMode) {
    MacBench b;
    std::filesystem::create_directory(b.t.dir.path() / "macnamac.txt");
    b.t.dialogs.answers.push_back(Answer::Ok);
    b.writeSwitch(colon(0));
    EXPECT_EQ(b.t.f.macna, 0);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 0 \r\n");
    EXPECT_FALSE(b.t.f.ctrlc);
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_TRUE(has(b.t.dialogs.shown[0].text, u"macnamac.txt"));
}

TEST(MacFiles, ACounterThatCannotBeSavedEndsMacModeAndTheLogCarriesTheRowToTheNextStart) {
    MacBench b;
    std::filesystem::remove(b.t.dir.path() / "macna.txt");
    std::filesystem::create_directory(b.t.dir.path() / "macna.txt");
    std::filesystem::create_directory(b.t.dir.path() / "macna.txt" / "keep"); // a rename cannot replace it
    b.t.dialogs.answers.push_back(Answer::Ok);
    b.writeSwitch(colon(0));
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_FALSE(b.t.f.ctrlc);
    EXPECT_EQ(b.t.dir.read("macnamac.txt"), written(0, "SW1"));
    ASSERT_EQ(b.t.dialogs.shown.size(), 1u);
    EXPECT_TRUE(has(b.t.dialogs.shown[0].text, u"macna.txt"));

    // The next start reads no counter; the log lists row 0, so MAC mode goes on at row 1 and says so.
    b.t.f.macna = 0;
    b.t.f.macRecord.counterRead = false;
    std::filesystem::remove_all(b.t.dir.path() / "macna.txt");
    ASSERT_TRUE(receive::macModeKey(b.t.f));
    EXPECT_TRUE(has(b.t.f.Label1.Caption, u"从第 2 个MAC地址继续")) << fakes::u8(b.t.f.Label1.Caption);
    EXPECT_EQ(b.t.f.macna, 1);
    EXPECT_EQ(b.t.dir.read("macna.txt"), " 1 \r\n");
}

// ---- When MAC mode ends, the upgrade takes over from an empty pane ----

struct EndCase {
    const char *name;
    std::string list;
    void (*end)(MacBench &);
};

class MacModeEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(MacModeEnds, NoScriptIsSentForAPromptThatCameBefore) {
    MacBench b;
    b.t.dir.write("BIOS.txt", "setip 1\r\nupgrade bios\r\n\r\n");
    b.t.dir.write("OS.txt", "setip 2\r\n\r\n");
    b.t.dir.write("test.txt", "user\r\n\r\n");
    b.t.dir.write("MACautro.txt", GetParam().list);
    receive::macModeKey(b.t.f);
    ASSERT_TRUE(receive::macModeKey(b.t.f));
    GetParam().end(b);
    ASSERT_FALSE(b.t.f.ctrlc);
    ASSERT_TRUE(b.t.f.ctrlb);
    b.t.serial.writes.clear();
    b.receive(u"\r\n");
    EXPECT_TRUE(b.writes().empty());
    b.receive(kBootText); // a switch that boots now is the upgrade's
    EXPECT_EQ(b.writes(), std::vector<std::u16string>{u"\x02"});
}

INSTANTIATE_TEST_SUITE_P(Cases, MacModeEnds,
                         ::testing::Values(EndCase{"UnusableRow", "SN00\tshort\r\n",
                                                   [](MacBench &b) { b.receive(u"[Boot]: "); }},
                                           EndCase{"TheOperatorsEsc", list(3),
                                                   [](MacBench &b) {
                                                       b.receive(u"[Boot]: ");
                                                       int esc = 27;
                                                       input::Form_KeyPress(b.t.f, esc);
                                                   }}),
                         [](const auto &c) { return std::string(c.param.name); });

} // namespace
