// One address, one switch: every row MAC writing sends is bound to the switch it was sent to, known by the
// serial number the switch prints while it boots. Each case plays a line of switches on the recording
// doubles — which switch is on the bench, what it prints — and checks which switch each command reached.
#include "app/startup.h"
#include "app/status.h"
#include "fakes/fakes.h"
#include "legacy/text.h"
#include "receive/mac.h"
#include "receive/oncomm.h"
#include "tools/modes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using fakes::TestForm;
using fakes::u16;
using fakes::u8;
using ports::Answer;

namespace {

const std::u16string kBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]... 3";
const std::u16string kMenu = u"\r\n\r\nSkarvel switch BIOS setup\r\n[Boot]: ";

std::u16string mac(int row) {
    return u"00-1a-2b-3c-4d-" + u16(std::to_string(10 + row));
}
std::string macText(int row) {
    return "00-1a-2b-3c-4d-" + std::to_string(10 + row);
}
// The list: rows sn0, sn1, ... with addresses 00-1a-2b-3c-4d-10, -11, ...
std::string list(int rows) {
    std::string s = "serial\taddress\r\n";
    for (int i = 0; i < rows; ++i)
        s += "SN" + std::to_string(i) + "\t" + macText(i) + "\r\n";
    return s;
}
bool has(const std::u16string &text, const std::u16string &part) {
    return text.find(part) != std::u16string::npos;
}

// A line of switches before one bench in MAC mode.
struct Line {
    TestForm t;
    std::u16string onBench; // the serial number of the switch on the bench now
    std::map<std::u16string, std::vector<std::u16string>> got; // switch -> the addresses its commands carried
    std::size_t attributed = 0;

    explicit Line(const std::string &macList = list(4), const std::string &counter = " 0 \r\n",
                  const std::string &log = "") {
        t.dir.write("MACautro.txt", macList);
        if (!counter.empty())
            t.dir.write("macna.txt", counter);
        if (!log.empty())
            t.dir.write("macnamac.txt", log);
        app::Form_Load(t.f);
        tools::Option2_MouseUp(t.f);
    }
    bool start() { return receive::macModeKey(t.f) && t.f.ctrlc; }

    void event(const std::u16string &batch) {
        t.serial.input.push_back(batch);
        t.f.MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(t.f);
        const auto writes = t.serial.writeTexts();
        for (; attributed < writes.size(); ++attributed)
            if (writes[attributed].starts_with(u"m ") || writes[attributed].starts_with(u"M "))
                got[onBench].push_back(writes[attributed].substr(2));
    }
    // The switch `serial` powers on and stops at its BIOS prompt; `printsSerial` false: it prints none.
    void boot(const std::u16string &serial, bool printsSerial = true) {
        onBench = serial;
        event(u"\r\nSkarvel SX-2400 switch\r\n" +
              (printsSerial ? u"Serial number: " + serial + u"\r\n" : std::u16string()) +
              u"Memory test ... OK\r\n" + kBanner);
        event(kMenu);
    }
    // The switch on the bench echoes the command it got and answers.
    void answer(const std::u16string &reply) {
        const auto &mine = got[onBench];
        event(u"m " + (mine.empty() ? std::u16string() : mine.back()) + u"\r\n" + reply);
    }
    void escTwice() {
        receive::macModeKey(t.f);
        receive::macModeKey(t.f);
    }

    std::vector<std::u16string> commandsTo(const std::u16string &serial) { return got[serial]; }
    // No address reached two switches.
    std::string sharedAddresses() const {
        std::map<std::u16string, std::set<std::u16string>> to;
        for (const auto &[sw, addresses] : got)
            for (const auto &a : addresses)
                to[legacy::lcase(a)].insert(sw);
        std::string out;
        for (const auto &[a, switches] : to)
            if (switches.size() > 1)
                out += u8(a) + " went to " + std::to_string(switches.size()) + " switches; ";
        return out;
    }
    std::string log() const { return t.dir.exists("macnamac.txt") ? t.dir.read("macnamac.txt") : ""; }
    std::string doubt() const { return t.dir.exists("macdoubt.txt") ? t.dir.read("macdoubt.txt") : ""; }
};

struct LineCase {
    const char *name;
    std::function<void(Line &)> run; // plays the line and checks what only this case can tell
};

class OneAddressOneSwitch : public ::testing::TestWithParam<LineCase> {};

TEST_P(OneAddressOneSwitch, EveryRowIsBoundToTheSwitchItWasSentTo) {
    Line l;
    ASSERT_TRUE(l.start());
    GetParam().run(l);
    EXPECT_EQ(l.sharedAddresses(), "");
}

// A switch that confirms with an "OK" on a line of its own and then prints nothing more; the next switch.
void okThenSilence(Line &l) {
    l.boot(u"SW1");
    l.answer(u"OK\r\n");
    EXPECT_EQ(l.t.f.macna, 1);
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
    EXPECT_NE(l.log().find(macText(0) + "\tSW1\t"), std::string::npos) << l.log();
}

// A switch that confirms and then restarts by itself to take the address is done: it is not written again.
void okThenRestartsByItself(Line &l) {
    l.boot(u"SW1");
    l.answer(u"OK\r\n");
    l.boot(u"SW1");
    EXPECT_EQ(l.commandsTo(u"SW1").size(), 1u);
    EXPECT_TRUE(has(l.t.f.Label1.Caption, u"不再写入")) << u8(l.t.f.Label1.Caption);
    EXPECT_TRUE(l.t.dialogs.shown.empty());
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
}

// The confirmation never came (a cable knock); the technician plugs in the next switch: the row is in doubt
// (its own file, the status line, Label1) and the next switch gets the next row.
void lostConfirmationThenNextSwitch(Line &l) {
    l.boot(u"SW1");
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
    EXPECT_NE(l.doubt().find("sn0\t" + macText(0) + "\tSW1\t"), std::string::npos) << l.doubt();
    EXPECT_EQ(l.log(), "");
    EXPECT_TRUE(has(app::statusLine(l.t.f).procedures, u"存疑")) << u8(app::statusLine(l.t.f).procedures);
    const auto day = l.t.dir.read("units-2026-12-12.txt");
    EXPECT_NE(day.find("\tmac\tdoubt\t0\t" + macText(0) + "\tSW1\t"), std::string::npos) << day;
}

// The same, with what the operator does while the command waits: F12, Esc (MAC mode off and on), or manual
// control and back.
void abortedThenNextSwitch(Line &l) {
    l.boot(u"SW1");
    app::abortProcedures(l.t.f);
    tools::Option2_MouseUp(l.t.f);
    ASSERT_TRUE(l.start());
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
    EXPECT_NE(l.doubt().find(macText(0) + "\tSW1\t"), std::string::npos);
}
void escThenNextSwitch(Line &l) {
    l.boot(u"SW1");
    l.escTwice();
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
}
void manualAndBackThenNextSwitch(Line &l) {
    l.boot(u"SW1");
    tools::Option2_MouseUp(l.t.f);
    tools::Option2_MouseUp(l.t.f);
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
}

// A confirmation that arrives while MAC mode is off still counts for the row its command carried.
void confirmedWhileMacModeIsOff(Line &l) {
    l.boot(u"SW1");
    receive::macModeKey(l.t.f); // off: the upgrade has the line
    l.answer(u"OK\r\n[Boot]: ");
    EXPECT_EQ(l.t.f.macna, 1);
    EXPECT_NE(l.log().find(macText(0) + "\tSW1\t"), std::string::npos) << l.log();
    ASSERT_TRUE(l.start());
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
}
void confirmedInManualControl(Line &l) {
    l.boot(u"SW1");
    app::abortProcedures(l.t.f);
    l.answer(u"OK\r\n");
    EXPECT_EQ(l.t.f.macna, 1);
    tools::Option2_MouseUp(l.t.f);
    ASSERT_TRUE(l.start());
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
}

// The switch printed its serial number and is power-cycled before it answers: the same switch gets the same
// row again, without a question.
void powerCycledBeforeItAnswered(Line &l) {
    l.boot(u"SW1");
    l.boot(u"SW1");
    EXPECT_EQ(l.commandsTo(u"SW1"), (std::vector<std::u16string>{mac(0), mac(0)}));
    EXPECT_TRUE(l.t.dialogs.shown.empty());
    l.answer(u"OK\r\n");
    EXPECT_EQ(l.t.f.macna, 1);
}

// Switches that print no serial number: the operator is asked whether the switch at the prompt is the one
// that got the row. No (the default) leaves the row in doubt; Yes writes it again.
void noSerialAnswerNo(Line &l) {
    l.boot(u"A", false);
    l.t.dialogs.answers.push_back(Answer::No);
    l.boot(u"B", false);
    ASSERT_EQ(l.t.dialogs.shown.size(), 1u);
    EXPECT_TRUE(has(l.t.dialogs.shown[0].text, u"是同一台交换机吗")) << u8(l.t.dialogs.shown[0].text);
    EXPECT_EQ(l.t.dialogs.shown[0].defaultButton, ports::Default::Safe);
    EXPECT_EQ(l.commandsTo(u"B"), std::vector<std::u16string>{mac(1)});
    EXPECT_NE(l.doubt().find(macText(0) + "\t\t"), std::string::npos) << l.doubt();
}
void noSerialAnswerYes(Line &l) {
    l.boot(u"A", false);
    l.t.dialogs.answers.push_back(Answer::Yes);
    l.boot(u"A", false);
    EXPECT_EQ(l.commandsTo(u"A"), (std::vector<std::u16string>{mac(0), mac(0)}));
    EXPECT_EQ(l.doubt(), "");
}
// After a confirmation, a switch that prints no serial number may be the confirmed one booting again: the
// operator says whether it is a new switch.
void noSerialAfterAConfirmation(Line &l) {
    l.boot(u"A", false);
    l.answer(u"OK\r\n");
    l.t.dialogs.answers.push_back(Answer::No); // the same switch
    l.boot(u"A", false);
    EXPECT_TRUE(has(l.t.dialogs.shown.back().text, u"是一台新的交换机吗"))
        << u8(l.t.dialogs.shown.back().text);
    EXPECT_EQ(l.commandsTo(u"A").size(), 1u);
    l.t.dialogs.answers.push_back(Answer::Yes); // the next one
    l.boot(u"B", false);
    EXPECT_EQ(l.commandsTo(u"B"), std::vector<std::u16string>{mac(1)});
}

// A switch power-cycled after its row was logged is not given the next row.
void restartedAfterItsRowWasLogged(Line &l) {
    l.boot(u"SW1");
    l.answer(u"OK\r\n[Boot]: ");
    l.boot(u"SW1");
    EXPECT_EQ(l.commandsTo(u"SW1").size(), 1u);
    EXPECT_EQ(l.t.f.macna, 1);
}

// A reply that says the write failed does not confirm, even with the "OK" of an earlier step in it; the
// switch restarted afterwards gets its row again.
void failureWithAnOkInside(Line &l) {
    l.boot(u"SW1");
    l.answer(u"EEPROM unlock ... OK\r\nWrite MAC ... FAILED\r\n[Boot]: ");
    EXPECT_EQ(l.t.f.macna, 0);
    EXPECT_EQ(l.log(), "");
    EXPECT_TRUE(has(l.t.f.Label1.Caption, u"写入失败")) << u8(l.t.f.Label1.Caption);
    EXPECT_TRUE(has(l.t.f.Label1.Caption, u"Write MAC ... FAILED"));
    l.boot(u"SW1");
    EXPECT_EQ(l.commandsTo(u"SW1"), (std::vector<std::u16string>{mac(0), mac(0)}));
    l.answer(u"OK\r\n");
    EXPECT_EQ(l.t.f.macna, 1);
}
void failureInChinese(Line &l) {
    l.boot(u"SW1");
    l.answer(u"错误：写入失败\r\n[Boot]: ");
    EXPECT_EQ(l.t.f.macna, 0);
    l.boot(u"SW2");
    EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
}
void failureInvalidAddress(Line &l) {
    l.boot(u"SW1");
    l.answer(u"Error: invalid MAC address\r\n[Boot]: ");
    EXPECT_EQ(l.t.f.macna, 0);
    EXPECT_FALSE(l.t.f.macbios);
}

// The binding is on the disk when the command goes out.
void boundBeforeTheCommand(Line &l) {
    std::string atCommand;
    l.t.serial.afterWrite = [&] {
        if (l.t.serial.writes.back().text.starts_with(u"m ") && l.t.dir.exists("macsent.txt"))
            atCommand = l.t.dir.read("macsent.txt");
    };
    l.boot(u"SW1");
    EXPECT_NE(atCommand.find(macText(0) + "\tSW1\t2026-12-12 21:30:16"), std::string::npos) << atCommand;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneAddressOneSwitch,
    ::testing::Values(LineCase{"OkThenSilence", okThenSilence},
                      LineCase{"OkThenRestartsByItself", okThenRestartsByItself},
                      LineCase{"LostConfirmationThenNextSwitch", lostConfirmationThenNextSwitch},
                      LineCase{"F12ThenNextSwitch", abortedThenNextSwitch},
                      LineCase{"EscThenNextSwitch", escThenNextSwitch},
                      LineCase{"ManualAndBackThenNextSwitch", manualAndBackThenNextSwitch},
                      LineCase{"ConfirmedWhileMacModeIsOff", confirmedWhileMacModeIsOff},
                      LineCase{"ConfirmedInManualControl", confirmedInManualControl},
                      LineCase{"PowerCycledBeforeItAnswered", powerCycledBeforeItAnswered},
                      LineCase{"NoSerialAnswerNo", noSerialAnswerNo},
                      LineCase{"NoSerialAnswerYes", noSerialAnswerYes},
                      LineCase{"NoSerialAfterAConfirmation", noSerialAfterAConfirmation},
                      LineCase{"RestartedAfterItsRowWasLogged", restartedAfterItsRowWasLogged},
                      LineCase{"FailureWithAnOkInside", failureWithAnOkInside},
                      LineCase{"FailureInChinese", failureInChinese},
                      LineCase{"FailureInvalidAddress", failureInvalidAddress},
                      LineCase{"BoundBeforeTheCommand", boundBeforeTheCommand}),
    [](const auto &c) { return std::string(c.param.name); });

// ---- The records of an earlier run ----

// The program stopped while a command waited; at the next start another switch reaches the prompt: the row
// is in doubt, never sent to it. The same switch gets it again.
TEST(MacIdentityAfterARestart, ARowBoundBeforeTheStopGoesOnlyToItsSwitch) {
    for (const bool sameSwitch : {true, false}) {
        std::string sent;
        {
            Line first;
            ASSERT_TRUE(first.start());
            first.boot(u"SW1");
            sent = first.t.dir.exists("macsent.txt") ? first.t.dir.read("macsent.txt") : "";
        }
        Line l;
        if (!sent.empty())
            l.t.dir.write("macsent.txt", sent);
        ASSERT_TRUE(l.start());
        l.boot(sameSwitch ? u"SW1" : u"SW2");
        if (sameSwitch) {
            EXPECT_EQ(l.commandsTo(u"SW1"), std::vector<std::u16string>{mac(0)});
            continue;
        }
        EXPECT_EQ(l.commandsTo(u"SW2"), std::vector<std::u16string>{mac(1)});
        EXPECT_NE(l.doubt().find(macText(0) + "\tSW1\t"), std::string::npos) << l.doubt();
    }
}

// A switch whose serial number the log lists (written on an earlier day) is not written again without the
// operator's Yes; the question names the address it holds and when it was written. Yes writes that same
// address again, never a second one.
TEST(MacIdentityAfterARestart, ASwitchTheLogListsIsWrittenAgainOnlyOnYes) {
    const std::string log = "SN0\t" + macText(0) + "\tSW5\t2026-12-01 08:00:00\r\n";
    for (const auto answer : {Answer::No, Answer::Yes}) {
        Line l(list(4), " 1 \r\n", log);
        ASSERT_TRUE(l.start());
        l.boot(u"SW0"); // another switch first
        l.answer(u"OK\r\n");
        l.t.dialogs.answers.push_back(answer);
        l.boot(u"SW5");
        ASSERT_FALSE(l.t.dialogs.shown.empty());
        const auto &q = l.t.dialogs.shown.back();
        EXPECT_TRUE(has(q.text, u"要再次写入") && has(q.text, mac(0)) && has(q.text, u"2026-12-01 08:00:00"))
            << u8(q.text);
        EXPECT_EQ(q.defaultButton, ports::Default::Safe);
        EXPECT_EQ(l.commandsTo(u"SW5"), answer == Answer::Yes ? std::vector<std::u16string>{mac(0)}
                                                              : std::vector<std::u16string>{});
    }
}

// A lost counter continues after the highest row whose address the log lists, however the log's lines were
// written (another tool's trailing blank, a third column, the colon form, upper case, CR CR LF), even when
// the rows before it are not in this log (an archived log).
TEST(MacIdentityAfterARestart, ALostCounterGoesOnAfterTheHighestLoggedRow) {
    const std::string log = "SN1\t00:1A:2B:3C:4D:11 \r\r\n"
                            "SN3\t00-1a-2b-3c-4d-13\tSW3\textra\r\n"
                            "SN2 00-1a-2b-3c-4d-12\n";
    Line l(list(6), "", log);
    ASSERT_TRUE(l.start());
    EXPECT_TRUE(has(l.t.f.Label1.Caption, u"从第 5 个MAC地址继续")) << u8(l.t.f.Label1.Caption);
    l.boot(u"SW9");
    EXPECT_EQ(l.commandsTo(u"SW9"), std::vector<std::u16string>{mac(4)});
}

// ---- The list ----

// A list that holds one address twice (in another case, with the other separator) is refused when MAC mode
// starts, naming both rows.
TEST(MacList, AnAddressListedTwiceIsRefusedNamingBothRows) {
    Line l("SN0\t00-1a-2b-3c-4d-10\r\nSN1\t00-1a-2b-3c-4d-11\r\nSN2\t00:1A:2B:3C:4D:10\r\n");
    EXPECT_FALSE(l.start());
    EXPECT_TRUE(has(l.t.f.Label1.Caption, u"第 1 行") && has(l.t.f.Label1.Caption, u"第 3 行"))
        << u8(l.t.f.Label1.Caption);
    l.boot(u"SW1");
    EXPECT_TRUE(l.got[u"SW1"].empty());
}

// When the list's serial numbers are the switches' own, each switch gets the row that names it, in any order;
// a switch the list does not name is not written, and Label1 says so.
TEST(MacList, RowsNamedBySerialGoToTheirSwitchInAnyOrder) {
    Line l("SW-A\t00-1a-2b-3c-4d-10\r\nSW-B\t00-1a-2b-3c-4d-11\r\nSW-C\t00-1a-2b-3c-4d-12\r\n");
    ASSERT_TRUE(l.start());
    l.boot(u"sw-c"); // the serial compared without case
    EXPECT_EQ(l.commandsTo(u"sw-c"), std::vector<std::u16string>{mac(2)});
    l.answer(u"OK\r\n");
    l.boot(u"SW-A");
    EXPECT_EQ(l.commandsTo(u"SW-A"), std::vector<std::u16string>{mac(0)});
    l.answer(u"OK\r\n");
    l.boot(u"SW-Z");
    EXPECT_TRUE(l.commandsTo(u"SW-Z").empty());
    EXPECT_TRUE(has(l.t.f.Label1.Caption, u"SW-Z") && has(l.t.f.Label1.Caption, u"不在MAC地址列表"))
        << u8(l.t.f.Label1.Caption);
    l.boot(u"SW-B");
    EXPECT_EQ(l.commandsTo(u"SW-B"), std::vector<std::u16string>{mac(1)});
}

// A record file that is in the folder but cannot be read is not an empty record: MAC mode does not start, and
// nothing is sent, whatever switch is at its prompt.
TEST(MacRecords, ARecordFileThatCannotBeReadKeepsMacModeFromStarting) {
    for (const std::string name : {"macnamac.txt", "macsent.txt", "macdoubt.txt"})
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(name + (pipe ? " as a named pipe" : " as a directory"));
            Line l;
            const auto path = l.t.dir.path() / name;
            ASSERT_TRUE(pipe ? ::mkfifo(path.c_str(), 0644) == 0 : std::filesystem::create_directory(path));
            EXPECT_FALSE(l.start());
            EXPECT_TRUE(has(l.t.f.Label1.Caption, u16(name))) << u8(l.t.f.Label1.Caption);
            EXPECT_TRUE(has(l.t.f.Label1.Caption, u"MAC模式没有开始")) << u8(l.t.f.Label1.Caption);
            l.event(kBanner + kMenu);
            EXPECT_TRUE(l.got.empty());
            // Once the file is mended, MAC mode starts.
            std::filesystem::remove(path);
            EXPECT_TRUE(l.start());
        }
}

} // namespace
