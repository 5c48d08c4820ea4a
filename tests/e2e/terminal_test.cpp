// The interactive terminal through the real window against the simulated switch: logging in and a command in
// the form console, the typed line's pacing on the wire, the Tab completion with its echo hiding; and a
// receive event that falls due while Enter lets events run waits until the line is sent.
#include "e2e/harness.h"
#include "sim_process.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

bool has(const std::u16string &text, std::u16string_view part) {
    return text.find(part) != std::u16string::npos;
}

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<skarvel::simtest::SimProcess>(
            app.dir.path().string(), std::vector<std::string>{"--start", "os", "--keep-running"});
        ASSERT_TRUE(sim->start()) << sim->errorOutput();
        app.start();
        ASSERT_TRUE(app.f().MSComm1.PortOpen());
        app.window->surface()->setFocus();
    }
    const std::u16string &pane() { return app.f().RichTextBox1.text(); }
    bool paneShows(std::u16string_view part, int ms = 5000) {
        return e2e::waitUntil([&] { return has(pane(), part); }, ms);
    }
    // Typed in the form console: collected, then sent by Enter.
    void typeLine(const QString &text) {
        QTest::keyClicks(app.window->surface(), text);
        QTest::keyClick(app.window->surface(), Qt::Key_Return);
    }
    void logIn() {
        ASSERT_TRUE(paneShows(u"Username: ")) << fakes::u8(pane());
        typeLine(QStringLiteral("admin"));
        ASSERT_TRUE(paneShows(u"Password: "))
            << sim->transcript().received() << "|ib " << app.f().ib << " keypreview " << app.f().Me.KeyPreview
            << " boxes " << app.dialogs.shown.size();
        typeLine(QStringLiteral("secret"));
        ASSERT_TRUE(paneShows(u"Switch#"));
        // A fresh page: the local "cls" (sent to the switch as well, which does not know it).
        typeLine(QStringLiteral("cls"));
        ASSERT_TRUE(sim->waitForSent("Unknown command", 5s));
        ASSERT_TRUE(paneShows(u"Switch#"));
    }
    QString drawn() { return app.window->surface()->drawnText(); }

    e2e::App app;
    std::unique_ptr<skarvel::simtest::SimProcess> sim;
};

TEST_F(Terminal, LogInAndACommandInTheFormConsoleShowTheAnswerOnTheSurfaceAndInThePane) {
    logIn();
    typeLine(QStringLiteral("show version"));
    ASSERT_TRUE(paneShows(u"Software version: SkarvelOS 4.1.0")) << fakes::u8(pane());
    // The surface shows the current page: the answer's end with the prompt after it. "cls" leaves the pen
    // where it was, so the answer may start on the page before, which went to the page log.
    ASSERT_TRUE(e2e::waitUntil([&] { return drawn().endsWith(QStringLiteral("10G uplink\r\nSwitch#")); }))
        << drawn().toStdString();
    EXPECT_TRUE(drawn().endsWith(QString::fromStdU16String(app.f().Label2.Caption)));
    // The page log reaches the disk within a second of its last page.
    EXPECT_TRUE(e2e::waitUntil([&] {
        const std::u16string pages = fakes::u16(app.dir.read("110.txt")) + app.f().Label2.Caption;
        return has(pages, u"Software version: SkarvelOS 4.1.0\r\nBIOS version: ");
    }));
    EXPECT_FALSE(drawn().contains(QStringLiteral("Password"))); // cleared by "cls"
    EXPECT_EQ(app.f().ib, 0);

    const auto t = sim->transcript();
    EXPECT_EQ(t.received(), "admin\rsecret\rcls\rshow version\r");
    // One character per write, each followed by hold × 20 ms: no two characters arrive closer than that
    // (less the scheduler's few milliseconds).
    const auto bytes = t.receivedBytes();
    ASSERT_EQ(bytes.size(), t.received().size());
    for (std::size_t i = bytes.size() - 12; i < bytes.size(); ++i)
        EXPECT_GE(bytes[i].usec - bytes[i - 1].usec, 20000 - 3000) << "before byte " << i;
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

TEST_F(Terminal, TabCompletionSendsTheTypedTextTabTabCrAndHidesTheEchoUpToThePrompt) {
    logIn();
    QTest::keyClicks(app.window->surface(), QStringLiteral("sh int"));
    QTest::keyClick(app.window->surface(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget *>(app.window->surface()));
    ASSERT_TRUE(sim->waitFor([](const auto &t) { return t.received().ends_with("sh int\t\t\r"); }, 5s));
    EXPECT_EQ(sim->transcript().received(), "admin\rsecret\rcls\rsh int\t\t\r");
    EXPECT_EQ(app.f().ntf, u"\r\nSwitch#sh int");

    ASSERT_TRUE(paneShows(u"GigabitEthernet0/2 is up")) << fakes::u8(pane());
    ASSERT_TRUE(e2e::waitUntil([&] { return drawn().contains(QStringLiteral("GigabitEthernet0/2 is up")); }));
    // The hiding ended: the page and the surface were emptied first, and the CR of the completion went in
    // front of the first character shown.
    EXPECT_TRUE(app.f().outs);
    EXPECT_FALSE(app.f().tabcr);
    EXPECT_FALSE(has(app.f().Label2.Caption, u"Unknown command"));
    EXPECT_FALSE(drawn().contains(QStringLiteral("Unknown command")));
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

TEST(TerminalNoSwitch, AnAnswerArrivingWhileEnterLetsEventsRunWaitsUntilTheLineIsSent) {
    e2e::Pty pty;
    e2e::App app;
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    app.window->surface()->setFocus();
    QTest::keyClicks(app.window->surface(), QStringLiteral("abc"));
    // The answer is in the line before Enter; Enter's events point would read it and reset the count if a
    // receive event ran there, and the line would not go out.
    pty.send("answer");
    QTest::keyClick(app.window->surface(), Qt::Key_Return);
    ASSERT_TRUE(e2e::waitUntil([&] { return pty.received().size() >= 4; }));
    EXPECT_EQ(pty.received(), "abc\r");
    ASSERT_TRUE(e2e::waitUntil([&] { return has(app.f().RichTextBox1.text(), u"answer"); }));
    EXPECT_EQ(app.f().ib, 0);
    EXPECT_TRUE(app.dialogs.shown.empty());
}

} // namespace
