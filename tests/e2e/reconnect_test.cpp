// A port that vanishes and comes back, through the real window: the upgrade goes on across the drop with the
// same dialogue as without it and no box about the port; a port that never comes back is watched without
// spending the processor; the message for a missing port names the ports there are.
#include "app/status.h"
#include "e2e/harness.h"
#include "legacy/text.h"
#include "sim_process.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {

using ports::Answer;

std::string wireOf(const std::string &script) {
    std::string s = script.substr(0, script.rfind('\r') + 1);
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Lets the window's event loop run for `ms` without polling it.
void runEventLoop(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(Reconnect, UpgradeGoesOnAcrossAPortThatVanishesAfterTheBiosStageAndComesBackTwoSecondsLater) {
    e2e::App app;
    const std::string testScript =
        "admin\r\nsecret\r\nconfigure terminal\r\nhostname Bench-SW\r\nend\r\n\r\n";
    app.dir.write("test.txt", testScript);
    // The power cycle after the BIOS upgrade comes once the port is back and reopened.
    skarvel::simtest::SimProcess sim(app.dir.path().string(),
                                     {"--start", "cli", "--countdown-ms", "300", "--progress-ms", "40",
                                      "--power-cycle-ms", "3500", "--keep-running", "--drop-after",
                                      "bios-upgrade-done", "--drop-ms", "2000"});
    ASSERT_TRUE(sim.start()) << sim.errorOutput();
    app.start();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    app.dialogs.answers = {Answer::Ok, Answer::Yes, Answer::Ok};
    QTest::mouseClick(app.window->option2(), Qt::LeftButton);
    ASSERT_TRUE(app.f().ctrlb);
    app.window->runHandler([&] { app.f().MSComm1.Output(legacy::chr(5)); }); // power on

    ASSERT_TRUE(e2e::waitUntil([&] { return sim.transcript().hasEvent("port-gone"); }, 30000));
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().MSComm1.PortOpen(); }, 3000));
    EXPECT_TRUE(app.f().portWatch.watching);
    EXPECT_TRUE(app.f().ctrlb);
    EXPECT_TRUE(app.f().biosos);
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().MSComm1.PortOpen(); }, 5000));
    EXPECT_NE(app.f().Label1.Caption.find(u"已重新接入"), std::u16string::npos);
    // In machine control the reopening is said, and that a pseudo-terminal names no adapter to compare.
    const std::u16string said = u"串口 1 已重新接入并已重新打开，机器控制（自动升级）继续进行。"
                                u"系统没有报告这个串口的序列号，无法确认接回的是原来的设备";
    EXPECT_NE(app.f().Label1.Caption.find(said), std::u16string::npos) << fakes::u8(app.f().Label1.Caption);
    EXPECT_NE(app::statusLine(app.f()).procedures.find(said), std::u16string::npos);

    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlb; }, 30000)) << sim.transcript().received();
    const std::string want = std::string("\x05\x02") + wireOf(app.dir.read("BIOS.txt")) + "\x02" +
                             wireOf(app.dir.read("OS.txt")) + "\x05" + wireOf(testScript) + "\r\n";
    ASSERT_TRUE(e2e::waitUntil([&] { return sim.transcript().received().size() >= want.size(); }, 2000));
    EXPECT_EQ(sim.transcript().received(), want);
    EXPECT_TRUE(sim.transcript().hasEvent("port-back"));
    // Only the upgrade's own three boxes: nothing about the port.
    ASSERT_EQ(app.dialogs.shown.size(), 3u);
    EXPECT_EQ(app.dialogs.shown[0].text.rfind(u"bios升级完毕！", 0), 0u);
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

TEST(Reconnect, PortThatNeverComesBackIsWatchedWithoutBusyWaiting) {
    e2e::App app;
    e2e::Pty pty;
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    // The port is gone for good: its link points where no device can be. Closing the far end alone frees the
    // pseudo-terminal's number, which another program on the machine may take at once; the link would then
    // point at a live device and the port would come back.
    const auto link = app.dir.path() / "COM1";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(app.dir.path() / "no-such-folder" / "ttyGONE", link);
    pty.closeMaster();
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().portWatch.watching; }));
    runEventLoop(300); // the loss is handled and the window painted
    ASSERT_FALSE(app.f().MSComm1.line().present(1));

    const double cpu0 = processCpuSeconds();
    const double wall0 = e2e::steadyNow();
    runEventLoop(4000);
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = e2e::steadyNow() - wall0;
    EXPECT_TRUE(app.f().portWatch.watching);
    EXPECT_FALSE(app.f().MSComm1.PortOpen());
    EXPECT_TRUE(app.dialogs.shown.empty());
    std::printf("watching a vanished port: %.1f ms of processor time in %.2f s (%.2f %% of one core)\n",
                cpu * 1000, wall, 100 * cpu / wall);
    // Under 1 % of one core while watching.
    EXPECT_LT(cpu, 0.01 * wall) << "processor time " << cpu << " s in " << wall << " s";
}

// After a port was set in the port box, the box keeps the keyboard: keys the operator types once the port
// vanished (an Enter to see whether the switch is alive) do not end the watch, and the port is reopened.
TEST(Reconnect, KeysTypedIntoThePortBoxAfterThePortVanishedDoNotEndTheWatch) {
    e2e::App app;
    e2e::Pty pty;
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    QLineEdit *box = app.window->text1();
    QTest::mouseClick(box, Qt::LeftButton);
    box->setFocus();
    app.dialogs.answers = {Answer::Yes};
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    ASSERT_EQ(QApplication::focusWidget(), box);

    pty.closeMaster();
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().portWatch.watching; }));
    app.type(QStringLiteral("\r"));
    app.type(QStringLiteral("2\r"));
    EXPECT_TRUE(app.f().portWatch.watching);
    EXPECT_EQ(app.dialogs.shown.size(), 1u); // only the line settings of the confirmation
    EXPECT_NE(app.f().Label1.Caption.find(u"串口 1 已断开"), std::u16string::npos);

    e2e::Pty back;
    back.linkAs(app.dir.path() / "COM1");
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().MSComm1.PortOpen(); }, 5000));
    EXPECT_EQ(app.dialogs.shown.size(), 1u);
}

TEST(MissingPortMessage, NamesThePortsLinkedAsCom3AndCom7WhenPort2IsMissing) {
    e2e::App app;
    e2e::Pty com3, com7;
    com3.linkAs(app.dir.path() / "COM3");
    com7.linkAs(app.dir.path() / "COM7");
    app.start(); // no port 1: the start-up message
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    QLineEdit *box = app.window->text1();
    QTest::mouseClick(box, Qt::LeftButton);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QStringLiteral("2"));
    app.dialogs.answers = {Answer::Yes, Answer::Ok};
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(app.dialogs.shown.size(), 3u);
    for (const auto *shown : {&app.dialogs.shown[0], &app.dialogs.shown[2]}) {
        const std::string msg = fakes::u8(shown->text);
        EXPECT_NE(msg.find("串口 3：COM3 → " + std::filesystem::canonical(com3.slavePath()).string()),
                  std::string::npos)
            << msg;
        EXPECT_NE(msg.find("串口 7：COM7 → " + std::filesystem::canonical(com7.slavePath()).string()),
                  std::string::npos)
            << msg;
    }
    EXPECT_EQ(fakes::u8(app.dialogs.shown[2].text).rfind("这台电脑上没有这个串口号：2，", 0), 0u);
    EXPECT_FALSE(app.f().MSComm1.PortOpen());
}

// A port that exists and cannot be opened says why: port 1 a regular file at start-up, port 2 a link to
// /dev/null from the port box; neither is a serial device.
TEST(PortThatDoesNotOpen, SaysItIsNoSerialDeviceAtStartUpAndFromThePortBox) {
    e2e::App app;
    app.dir.write("plain.txt", "not a serial port\n");
    std::filesystem::create_symlink(app.dir.path() / "plain.txt", app.dir.path() / "COM1");
    std::filesystem::create_symlink("/dev/null", app.dir.path() / "COM2");
    app.dialogs.answers = {Answer::Ok};
    app.start();
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    const std::string plain = std::filesystem::canonical(app.dir.path() / "plain.txt").string();
    const std::string atStart = fakes::u8(app.dialogs.shown[0].text);
    EXPECT_EQ(atStart.rfind("串口 1（" + plain + "）存在，但打不开：" + plain + " 不是串口设备", 0), 0u)
        << atStart;
    EXPECT_NE(atStart.find("ln -sfn /dev/ttyUSB0 "), std::string::npos) << atStart;
    EXPECT_FALSE(app.f().MSComm1.PortOpen());

    QLineEdit *box = app.window->text1();
    QTest::mouseClick(box, Qt::LeftButton);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, QStringLiteral("2"));
    app.dialogs.answers = {Answer::Yes, Answer::Ok};
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_EQ(app.dialogs.shown.size(), 3u);
    const std::string fromBox = fakes::u8(app.dialogs.shown[2].text);
    EXPECT_EQ(fromBox.rfind("串口 2（/dev/null）存在，但打不开：/dev/null 不是串口设备", 0), 0u) << fromBox;
    EXPECT_FALSE(app.f().MSComm1.PortOpen());
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

} // namespace
