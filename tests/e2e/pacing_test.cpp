// Pacing matters: a switch console without flow control loses what arrives faster than it reads.
#include "e2e/harness.h"
#include "input/lines.h"
#include "sim_process.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class Pacing : public ::testing::Test {
protected:
    void SetUp() override {
        // A console that reads 32 bytes every 30 ms and loses the rest.
        ASSERT_TRUE(sim.start()) << sim.errorOutput();
        app.start();
        // Confirm port 1 in the port box (9600 baud).
        QTest::mouseClick(app.window->text1(), Qt::LeftButton);
        app.window->text1()->setFocus();
        app.dialogs.answers.push_back(ports::Answer::Yes);
        QTest::keyClick(app.window->text1(), Qt::Key_Return);
        ASSERT_TRUE(app.f().MSComm1.PortOpen());
        ASSERT_EQ(app.f().band, u"9600,n,8,1");
        // The Enter also passed through the form console first, which sent its typed line: a lone CR.
        ASSERT_TRUE(e2e::waitUntil([&] { return sim.transcript().received() == "\r"; }));
    }

    // Sends the script and waits until every byte reached the switch's port; returns what came after the CR.
    std::pair<std::string, std::string> send(double hold) {
        // Start in a fresh read window of the console: the setup's CR opened one, and a script sent close to
        // its end would be split between two windows and lose nothing even unpaced.
        QTest::qWait(100);
        app.f().hold = hold;
        std::u16string text = script;
        app.window->runHandler([&] { input::copyandsend(app.f(), text); });
        skarvel::simtest::Transcript t;
        e2e::waitUntil([&] {
            t = sim.transcript();
            return t.received().size() >= 1 + wire.size();
        });
        return {t.received().substr(1), t.dropped()};
    }

    e2e::App app;
    skarvel::simtest::SimProcess sim{
        app.dir.path().string(),
        {"--start", "cli", "--uart-gap-ms", "30", "--uart-fifo", "32", "--keep-running"}};
    const std::u16string script = u"show clock\r\nshow version\r\nshow interface brief\r\n";
    const std::string wire = "show clock\nshow version\nshow interface brief\n\r";
};

TEST_F(Pacing, PacedScriptArrivesWhole) {
    const auto [received, dropped] = send(2); // 40 ms after every line
    EXPECT_EQ(received, wire);
    EXPECT_EQ(dropped, "");
}

TEST_F(Pacing, UnpacedScriptLosesCharacters) {
    const auto [received, dropped] = send(0);
    EXPECT_EQ(received, wire);
    EXPECT_FALSE(dropped.empty());
}

} // namespace
