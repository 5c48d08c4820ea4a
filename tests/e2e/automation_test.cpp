// Bench automation against the simulated switch, through the real window and a pseudo-terminal: the
// unattended upgrade with both answers, the factory reset's pacing, and the boot-key reaction with "bs"
// armed.
#include "e2e/harness.h"
#include "legacy/text.h"
#include "sim_process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using ports::Answer;

// What the line cutter makes of a script on the wire: everything up to the last CR, without the CRs.
std::string wireOf(const std::string &script) {
    std::string s = script.substr(0, script.rfind('\r') + 1);
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

const std::string kTestScript = "admin\r\nsecret\r\nconfigure terminal\r\nhostname Bench-SW\r\nend\r\n\r\n";

class Automation : public ::testing::Test {
protected:
    void startWith(std::vector<std::string> simArgs) {
        app.dir.write("test.txt", kTestScript);
        sim = std::make_unique<skarvel::simtest::SimProcess>(app.dir.path().string(), std::move(simArgs));
        ASSERT_TRUE(sim->start()) << sim->errorOutput();
        app.start();
        ASSERT_TRUE(app.f().MSComm1.PortOpen());
    }
    std::string received() { return sim->transcript().received(); }
    // What the switch got and which boxes the operator saw, for a failure's message.
    std::string story() {
        std::string s = "received: " + received() + "\nboxes:";
        for (const auto &b : app.dialogs.shown)
            s += "\n  " + fakes::u8(b.text);
        return s;
    }
    bool waitReceived(const std::string &tail, int ms) {
        return e2e::waitUntil([&] { return received().find(tail) != std::string::npos; }, ms);
    }
    // The operator switches the switch on: here the restart key, through the window's serial line.
    void powerOn() {
        app.window->runHandler([&] { app.f().MSComm1.Output(legacy::chr(5)); });
    }
    void enterMachineControl() {
        QTest::mouseClick(app.window->option2(), Qt::LeftButton);
        ASSERT_TRUE(app.f().ctrlb);
        ASSERT_EQ(app.window->option2()->text(), QStringLiteral("机"));
    }
    std::string file(const std::string &name) { return app.dir.read(name); }

    e2e::App app;
    std::unique_ptr<skarvel::simtest::SimProcess> sim;
    const std::vector<std::string> upgradeArgs{"--start",       "cli", "--countdown-ms",   "300",
                                               "--progress-ms", "40",  "--power-cycle-ms", "400",
                                               "--keep-running"};
};

TEST_F(Automation, UnattendedUpgradeWithTheConfigurationEndsAtOk) {
    startWith(upgradeArgs);
    app.dialogs.answers = {Answer::Ok, Answer::Yes, Answer::Ok};
    enterMachineControl();
    powerOn();
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlb; }, 30000)) << story();

    const std::string want = std::string("\x05\x02") + wireOf(file("BIOS.txt")) + "\x02" +
                             wireOf(file("OS.txt")) + "\x05" + wireOf(kTestScript) + "\r\n";
    ASSERT_TRUE(waitReceived(want, 2000));
    EXPECT_EQ(received(), want);
    const auto t = sim->transcript();
    EXPECT_TRUE(t.hasEvent("bios-upgrade-done"));
    EXPECT_TRUE(t.hasEvent("os-upgrade-done"));
    EXPECT_TRUE(t.hasEvent("cli"));

    EXPECT_EQ(app.window->option2()->text(), QStringLiteral("人"));
    ASSERT_EQ(app.dialogs.shown.size(), 3u);
    EXPECT_EQ(app.dialogs.shown[0].text.rfind(u"bios升级完毕！", 0), 0u);
    EXPECT_EQ(app.dialogs.shown[1].title, u"Skarvel串口通信2012");
    EXPECT_EQ(app.dialogs.shown[2].text, u"os升级完毕并且已经导入测试配置文件！\r\n同时转换为人工控制。");
    EXPECT_EQ(app.dialogs.unexpected, 0);
    EXPECT_FALSE(app.f().timers.enabled(ports::TimerId::Timer3));
}

TEST_F(Automation, UnattendedUpgradeAnsweredNoHandsBackAfterCtrlE) {
    startWith(upgradeArgs);
    app.dialogs.answers = {Answer::Ok, Answer::No};
    enterMachineControl();
    powerOn();
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().ctrlb; }, 30000)) << story();
    const std::string want =
        std::string("\x05\x02") + wireOf(file("BIOS.txt")) + "\x02" + wireOf(file("OS.txt")) + "\x05";
    // The switch restarts into its login prompt; nothing more is typed.
    ASSERT_TRUE(e2e::waitUntil(
        [&] { return app.f().RichTextBox1.text().find(u"Username: ") != std::u16string::npos; }, 10000));
    EXPECT_EQ(received(), want);
    EXPECT_EQ(app.window->option2()->text(), QStringLiteral("人"));
    EXPECT_EQ(app.dialogs.shown.size(), 2u);
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

TEST_F(Automation, FactoryResetSendsOneLinePerTickAndCrLfThreeSecondsLater) {
    startWith({"--start", "cli", "--keep-running"});
    app.dialogs.answers = {Answer::Ok};
    QTest::mouseClick(app.window->surface(), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].title, u"Skarvel@串口通信");
    const std::string wire = wireOf(file("erase.txt")) + "\r\n";
    ASSERT_TRUE(waitReceived(wire, 6000)) << story();
    EXPECT_EQ(received(), wire);

    // Each line begins at a tick of its own; the CR LF comes three seconds after the confirmation, which was
    // one tick before the first line (the window's timers may fire up to 5 % early, as coarse Qt timers do).
    const auto bytes = sim->transcript().receivedBytes();
    std::vector<double> starts{static_cast<double>(bytes.front().usec) / 1e6};
    for (std::size_t i = 1; i < bytes.size(); ++i)
        if (bytes[i].byte == '\n' && bytes[i - 1].byte != '\r')
            starts.push_back(static_cast<double>(bytes[i].usec) / 1e6);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_GE(starts[1] - starts[0], 0.040);
    EXPECT_GE(starts[2] - starts[1], 0.040);
    const double crlf = static_cast<double>(bytes[bytes.size() - 2].usec) / 1e6;
    EXPECT_GE(crlf - starts[0], 3.0 * 0.95 - 0.05);
    EXPECT_LT(crlf - starts[0], 4.0);
    EXPECT_FALSE(app.f().sd);
}

TEST_F(Automation, BootKeyReactionWithBsArmedThenTheClickSendsTheBiosScript) {
    startWith({"--start", "cli", "--countdown-ms", "300", "--keep-running"});
    QTest::mouseClick(app.window->option1(0), Qt::LeftButton);
    ASSERT_TRUE(app.f().bs);
    powerOn();
    // The simulator's own wait would not let the window run: wait with the event loop turning.
    ASSERT_TRUE(e2e::waitUntil([&] { return sim->transcript().hasEvent("bios"); }, 10000)) << story();
    ASSERT_TRUE(waitReceived("\x05\x02T\r\nT\r\n", 2000));
    EXPECT_EQ(received(), "\x05\x02T\r\nT\r\n");
    EXPECT_FALSE(app.f().bub);

    QTest::mouseClick(app.window->surface(), Qt::LeftButton, {}, QPoint(2, 2));
    const std::string want = "\x05\x02T\r\nT\r\n" + wireOf(file("BIOS.txt"));
    ASSERT_TRUE(waitReceived(want, 3000)) << story();
    EXPECT_EQ(received(), want);
    EXPECT_FALSE(app.f().bs);
    EXPECT_TRUE(app.dialogs.shown.empty());
}

} // namespace
