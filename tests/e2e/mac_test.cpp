// MAC writing against the simulated switch: Esc in machine control loads the list, each switch on the line
// gets the next address, and the list used up ends MAC mode.
#include "e2e/harness.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;

const std::u16string kUsedUp = u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。";

std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MacWriting : public ::testing::Test {
protected:
    // A production line of switches with these serials and BIOS version; the list names them in order.
    void startLine(const std::string &biosVersion, const std::string &counter,
                   const std::vector<std::string> &simOptions = {}) {
        app.dir.write("MACautro.txt", "Serial\tMAC\r\nSN-A\t00-1A-2B-3C-4D-01\r\nSN-B\t00-1A-2B-3C-4D-02\r\n"
                                      "SN-C\t00-1A-2B-3C-4D-03\r\n");
        app.dir.write("macna.txt", counter);
        std::vector<std::string> options{
            "--start",          "cli",       "--serials",      "sn-a,sn-b,sn-c",
            "--bios-version",   biosVersion, "--countdown-ms", "150",
            "--next-switch-ms", "200",       "--mac-log",      (app.dir.path() / "sim-mac.log").string()};
        options.insert(options.end(), simOptions.begin(), simOptions.end());
        sim = std::make_unique<skarvel::simtest::SimProcess>(app.dir.path().string(), options);
        ASSERT_TRUE(sim->start()) << sim->errorOutput();
        app.start();
        ASSERT_TRUE(app.f().MSComm1.PortOpen());

        // Machine control, then the MAC-mode key.
        QTest::mouseClick(app.window->option2(), Qt::LeftButton);
        ASSERT_TRUE(app.f().ctrlb);
        app.key(Qt::Key_Escape);
        ASSERT_TRUE(app.f().ctrlc);
        EXPECT_EQ(app.f().Label1.Caption, u"MAC开始导入升级！");
        EXPECT_EQ(app.window->label1()->text(), QStringLiteral("MAC开始导入升级！"));
        EXPECT_EQ(app.f().lmc, 3);
        EXPECT_TRUE(app.window->pane(3).widget()->isVisible());
        EXPECT_EQ(app.f().ib, 0); // the Esc went to the switch, not into the typed line

        // The operator powers the first switch on (Ctrl+E restarts it).
        app.key(Qt::Key_E, Qt::ControlModifier);
    }

    // The log without its time column: the list's serial, the address, the switch's serial.
    std::string logWithoutTimes() const {
        std::string out;
        std::istringstream in(readFile(app.dir.path() / "macnamac.txt"));
        for (std::string l; std::getline(in, l);)
            out += l.substr(0, l.rfind('\t')) + "\r\n";
        return out;
    }
    std::vector<std::string> macLog() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(app.dir.path() / "sim-mac.log"));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    e2e::App app;
    std::unique_ptr<skarvel::simtest::SimProcess> sim;
};

TEST_F(MacWriting, ThreeSwitchesInARowEachGetTheNextAddress) {
    startLine("V1.3.0", " 0 \r\n");
    app.dialogs.answers.push_back(ports::Answer::Ok); // the used-up message
    for (int n = 1; n <= 3; ++n) {
        ASSERT_TRUE(e2e::waitUntil([&] { return app.f().macna >= n; }, 15000))
            << "switch " << n << ", port open: " << app.f().MSComm1.PortOpen()
            << ", boxes: " << app.dialogs.shown.size() << "\nthe switch sent:\n"
            << sim->transcript().sent();
        const std::u16string address = u"00-1a-2b-3c-4d-0" + std::u16string(1, char16_t(u'0' + n));
        const std::u16string serial = std::u16string(u"sn-") + char16_t(u'a' + n - 1);
        const std::u16string shown =
            u"已写入第 " + std::u16string(1, char16_t(u'0' + n)) + u" 个MAC地址：" + address;
        EXPECT_EQ(app.window->windowTitle().toStdU16String(),
                  u"Skarvel 串口通信  " + shown + u"序列号为:" + serial);
        EXPECT_EQ(app.window->label1()->text().toStdU16String(),
                  shown + u"\r\n\r\n------序列号为:----------- --" + serial);
    }
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlc; }, 5000));
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, kUsedUp);
    EXPECT_EQ(app.dialogs.unexpected, 0);

    EXPECT_EQ(macLog(), (std::vector<std::string>{"MAC sn-a 00-1a-2b-3c-4d-01", "MAC sn-b 00-1a-2b-3c-4d-02",
                                                  "MAC sn-c 00-1a-2b-3c-4d-03"}));
    const std::string wire = sim->transcript().received();
    EXPECT_NE(wire.find("m 00-1a-2b-3c-4d-01\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("M "), std::string::npos);
    EXPECT_EQ(logWithoutTimes(), "sn-a\t00-1a-2b-3c-4d-01\tsn-a\r\nsn-b\t00-1a-2b-3c-4d-02\tsn-b\r\n"
                                 "sn-c\t00-1a-2b-3c-4d-03\tsn-c\r\n");
    EXPECT_EQ(app.dir.read("macna.txt"), " 3 \r\n");
}

TEST_F(MacWriting, ABiosVersionWithPointTwoGetsTheUpperCaseCommandAndTheLastRowEndsTheList) {
    // Rows 0 and 1 were written on an earlier day; these switches' serial numbers are not the list's, so the
    // list goes in its order.
    startLine("V1.2.7", " 2 \r\n", {"--serials", "unit-1,unit-2,unit-3"});
    app.dialogs.answers.push_back(ports::Answer::Ok);
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlc; }, 15000));
    EXPECT_EQ(app.f().macna, 3);
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].text, kUsedUp);
    EXPECT_EQ(macLog(), std::vector<std::string>{"MAC unit-1 00-1a-2b-3c-4d-03"});
    EXPECT_NE(sim->transcript().received().find("M 00-1a-2b-3c-4d-03\r\n"), std::string::npos);
    EXPECT_EQ(logWithoutTimes(), "sn-c\t00-1a-2b-3c-4d-03\tunit-1\r\n");
    EXPECT_EQ(app.dir.read("macna.txt"), " 3 \r\n");
    // MAC mode is off and machine control on: the next switch goes to the upgrade procedure, not to MAC
    // writing.
    EXPECT_TRUE(app.f().ctrlb);
}

const std::vector<std::string> kEachSwitchItsRow{"MAC sn-a 00-1a-2b-3c-4d-01", "MAC sn-b 00-1a-2b-3c-4d-02",
                                                 "MAC sn-c 00-1a-2b-3c-4d-03"};
const std::string kLogOfThree = "sn-a\t00-1a-2b-3c-4d-01\tsn-a\r\nsn-b\t00-1a-2b-3c-4d-02\tsn-b\r\n"
                                "sn-c\t00-1a-2b-3c-4d-03\tsn-c\r\n";

// A switch slower than the receive event's wait prints its "OK" and its BIOS prompt 300 ms apart: it gets one
// row, and the next row goes to the next switch.
TEST_F(MacWriting, ASwitchWhosePromptComesLateAfterItsOkGetsExactlyOneRow) {
    startLine("V1.3.0", " 0 \r\n", {"--mac-reply", "ok", "--mac-prompt-ms", "300"});
    app.dialogs.answers.push_back(ports::Answer::Ok); // the used-up message
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlc; }, 20000)) << sim->transcript().sent();
    EXPECT_EQ(app.f().macna, 3);
    EXPECT_EQ(macLog(), kEachSwitchItsRow);
    EXPECT_EQ(logWithoutTimes(), kLogOfThree);
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

// Each switch loses power after it stored its address and before it answered: nothing is logged for it then,
// the operator is told, and on its next boot it gets the same row again, which it confirms.
TEST_F(MacWriting, ASwitchPowerCycledBeforeItsConfirmationIsNotLoggedAndGetsTheSameRowOnItsNextBoot) {
    startLine("V1.3.0", " 0 \r\n",
              {"--mac-reply", "ok", "--mac-reply-ms", "1200", "--power-cycle-after-mac-ms", "200"});
    app.dialogs.answers.push_back(ports::Answer::Ok);
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return app.f().Label1.Caption.find(u"之前重新启动") != std::u16string::npos; }, 10000))
        << sim->transcript().sent();
    EXPECT_EQ(app.f().macna, 0);
    EXPECT_FALSE(app.dir.exists("macnamac.txt"));
    EXPECT_FALSE(macLog().empty()); // stored, not confirmed

    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlc; }, 30000)) << sim->transcript().sent();
    EXPECT_EQ(app.f().macna, 3);
    const auto &r = kEachSwitchItsRow;
    EXPECT_EQ(macLog(), (std::vector<std::string>{r[0], r[0], r[1], r[1], r[2], r[2]}));
    EXPECT_EQ(logWithoutTimes(), kLogOfThree);
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

// The counter file is deleted in the middle of production and the program restarted: MAC mode goes on after
// the last row the log lists, and says so.
TEST_F(MacWriting, WithTheCounterDeletedMidProductionARestartGoesOnAfterTheLoggedRows) {
    startLine("V1.3.0", " 0 \r\n", {"--next-switch-ms", "2500", "--keep-running"});
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().macna >= 2; }, 20000)) << sim->transcript().sent();
    app.close();
    std::filesystem::remove(app.dir.path() / "macna.txt");

    app.open();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    EXPECT_EQ(app.f().macna, 0);
    QTest::mouseClick(app.window->option2(), Qt::LeftButton);
    app.key(Qt::Key_Escape);
    ASSERT_TRUE(app.f().ctrlc);
    EXPECT_TRUE(app.dialogs.shown.empty());
    EXPECT_EQ(app.f().macna, 2);
    EXPECT_NE(app.f().Label1.Caption.find(u"从第 3 个MAC地址继续"), std::u16string::npos);

    app.dialogs.answers.push_back(ports::Answer::Ok); // the used-up message
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlc; }, 15000)) << sim->transcript().sent();
    EXPECT_EQ(macLog(), kEachSwitchItsRow);
    EXPECT_EQ(logWithoutTimes(), kLogOfThree);
    EXPECT_EQ(app.dir.read("macna.txt"), " 3 \r\n");
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

} // namespace
