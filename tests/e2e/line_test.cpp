// The line's send path through the real window, against a far end the test holds: F12 stops a paced send
// before its next line and says how far it got; a line that dies during a send ends it and shows the port
// closed at once, and the session log holds only what went out; a far end that stops reading freezes
// nothing; a break goes out on its key.
#include "app/sessionlog.h"
#include "e2e/harness.h"
#include "qt/QuitSignals.h"

#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>

namespace {

using ports::Answer;

// One direction of the session log, joined and unescaped; a break reads "<BREAK>".
std::string logged(e2e::App &app, char mark) {
    app.window->sessionLog().sync();
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(app.dir.path() / "logs", ec))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string s;
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 15 && line[13] == mark)
                s += line.substr(15) == "<BREAK>"
                         ? "<BREAK>"
                         : fakes::u8(app::unescapeLog(std::string_view(line).substr(15)));
    }
    return s;
}

// A script of n lines "line 01" ... and what it puts on the wire (each line after the first begins with the
// LF of the line end before it; the CRs are not sent).
std::string script(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02d\r\n", i);
        s += line;
    }
    return s;
}
std::string wireOf(const std::string &text, int lines) {
    std::string w;
    std::size_t from = 0;
    for (int i = 0; i < lines; ++i) {
        const std::size_t cr = text.find('\r', from);
        w += text.substr(from, cr - from);
        from = cr + 1;
    }
    return w;
}
int linesIn(const std::string &received) {
    int n = 0;
    for (std::size_t at = received.find("line "); at != std::string::npos;
         at = received.find("line ", at + 1))
        ++n;
    return n;
}

std::string procedures(e2e::App &app) {
    return app.window->statusProcedures()->text().toStdString();
}

// Runs `act` once, from the event loop, as soon as `cond` holds: the operator acting while a handler of the
// window runs (a send is a handler; the test's own code runs only between handlers).
void once(QObject *owner, std::function<bool()> cond, std::function<void()> act) {
    auto *timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, cond = std::move(cond), act = std::move(act)] {
        if (!cond())
            return;
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(2);
}

// Lets the event loop run for ms without a condition to wait for.
void runFor(int ms) {
    e2e::waitUntil([] { return false; }, ms);
}

class LineSend : public ::testing::Test {
protected:
    void SetUp() override {
        pty = std::make_unique<e2e::Pty>();
        pty->linkAs(app.dir.path() / "COM1");
    }
    void start() {
        app.start();
        ASSERT_TRUE(app.f().MSComm1.PortOpen());
    }
    // Machine control; the switch boots to its BIOS prompt, and the upgrade sends BIOS.txt.
    void upgradeToTheBiosPrompt() {
        QTest::mouseClick(app.window->option2(), Qt::LeftButton);
        ASSERT_TRUE(app.f().ctrlb);
        const std::string before = pty->received();
        pty->send("BIOS BOOTING[Ctrl+B Enter BIOS]...");
        ASSERT_TRUE(e2e::waitUntil([&] { return pty->received() == before + "\x02"; }));
        pty->send("\r\n[Skarvel-BIOS: Boot]: ");
    }

    e2e::App app;
    std::unique_ptr<e2e::Pty> pty;
};

// F12 while a script goes out: the send stops before its next line, the status line says how far it got, and
// the keys typed meanwhile are kept for the console.
struct Stopped {
    const char *name;
    const char *file;
    int lines;
    int stopAfter; // lines arrived before F12
};

class StoppedSend : public LineSend, public ::testing::WithParamInterface<Stopped> {};

TEST_P(StoppedSend, StopsBeforeItsNextLineAndSaysHowFarItGot) {
    const Stopped &c = GetParam();
    const std::string text = script(c.lines);
    app.dir.write(c.file, text);
    start();
    const bool upgrade = std::string(c.file) == "BIOS.txt";
    if (upgrade) {
        app.f().hold = 16; // 320 ms after each line
        upgradeToTheBiosPrompt();
    } else {
        // Timed input, one tick before its sending: 2 s, then a line every 1.62 s. The pane console takes
        // the keys.
        app.f().din = 358;
        app.dialogs.answers = {Answer::Ok};
        QTest::mouseClick(app.window->option1(3), Qt::LeftButton);
        app.window->pane(1).widget()->setFocus();
    }
    const std::string before = upgrade ? "\x02" : "";
    double pressed = 0;
    once(
        app.window, [&] { return linesIn(pty->received()) >= c.stopAfter; },
        [&] {
            app.type(QStringLiteral("ab"));
            pressed = e2e::steadyNow();
            app.key(Qt::Key_F12);
        });
    ASSERT_TRUE(e2e::waitUntil([&] { return pressed > 0; }, 20000));
    ASSERT_TRUE(e2e::waitUntil([&] { return procedures(app).rfind("已中止", 0) == 0; }, 3000))
        << procedures(app);
    // Nothing more comes, for well over the time of the next line.
    runFor(upgrade ? 1000 : 2500);
    const auto chunks = pty->chunks();
    const int sent = linesIn(pty->received());
    ASSERT_LT(sent, c.lines);
    EXPECT_EQ(pty->received(), before + wireOf(text, sent));
    std::printf("F12 to the last byte on the line: %.0f ms\n",
                std::max(0.0, chunks.back().time - pressed) * 1000);

    const std::string what = upgrade ? "自动升级（正在发送 BIOS.txt）" : "定时输入与监控";
    EXPECT_EQ(procedures(app), "已中止：" + what + "。已发送 " + (upgrade ? "BIOS.txt" : "dingshi.txt") +
                                   " 第 " + std::to_string(sent) + " 行，共 " + std::to_string(c.lines) +
                                   " 行，其余没有发送。已转为人工控制。");
    EXPECT_FALSE(app.f().ctrlb);
    EXPECT_FALSE(app.f().holdbios); // the script is not taken for sent
    EXPECT_FALSE(app.f().timers.enabled(ports::TimerId::Timer7));
    EXPECT_EQ(logged(app, '>'), before + wireOf(text, sent));
    // The keys typed during the send reached the console after it.
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().ib == 2; }, 2000));
    EXPECT_EQ(app.f().keyline[0] + app.f().keyline[1], u"ab");
}

INSTANTIATE_TEST_SUITE_P(Senders, StoppedSend,
                         ::testing::Values(Stopped{"UpgradeBiosScript", "BIOS.txt", 40, 3},
                                           Stopped{"TimedInput", "dingshi.txt", 10, 2}),
                         [](const auto &p) { return std::string(p.param.name); });

// The far end goes away in the middle of BIOS.txt: the send ends at once, the port shows closed, the upgrade
// does not take the script for sent and says at which line it stopped; the session log holds exactly what
// went out. When the port is back, the next BIOS prompt gets the script from its first line.
TEST_F(LineSend, ALineThatDiesEndsTheSendAndThePortShowsClosedAtOnce) {
    const std::string text = script(40);
    app.dir.write("BIOS.txt", text);
    start();
    app.f().hold = 5; // 100 ms after each line
    upgradeToTheBiosPrompt();
    once(
        app.window, [&] { return linesIn(pty->received()) >= 5; }, [&] { pty->closeMaster(); });
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().MSComm1.PortOpen(); }, 10000));
    EXPECT_TRUE(app.f().portWatch.watching);
    EXPECT_TRUE(app.window->windowTitle().contains(QStringLiteral("已断开")));
    EXPECT_TRUE(app.f().ctrlb);
    EXPECT_FALSE(app.f().holdbios);
    const std::string sentLog = logged(app, '>');
    const int sent = linesIn(sentLog);
    EXPECT_GE(sent, 5);
    EXPECT_LE(sent, 7);
    EXPECT_EQ(sentLog, "\x02" + wireOf(text, sent));
    const std::string cut =
        "串口断开，已发送 BIOS.txt 第 " + std::to_string(sent) + " 行，共 40 行，其余没有发送";
    EXPECT_EQ(procedures(app).rfind(cut, 0), 0u) << procedures(app);
    const std::string label = app.f().Label1.Caption.empty() ? "" : fakes::u8(app.f().Label1.Caption);
    EXPECT_NE(label.find(cut + "。\r\n自动升级在交换机再次出现 Boot]: 提示时从第 1 行重新发送 BIOS.txt。"),
              std::string::npos)
        << label;
    EXPECT_TRUE(app.dialogs.shown.empty());

    e2e::Pty back;
    back.linkAs(app.dir.path() / "COM1");
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().MSComm1.PortOpen(); }, 5000));
    app.f().hold = 1;
    back.send("\r\n[Skarvel-BIOS: Boot]: ");
    ASSERT_TRUE(e2e::waitUntil([&] { return app.f().holdbios; }, 10000));
    EXPECT_EQ(back.received(), wireOf(text, 40));
}

// A far end that stops reading in the middle of a script: the window goes on (the status line says the send
// is blocked, F12 works and drops what waits), the port stays open, SIGTERM ends the window at once, and the
// session log holds exactly what went out.
TEST_F(LineSend, AFarEndThatStopsReadingFreezesNothing) {
    // 60 lines of 808 characters (1608 bytes, most of them in characters of three): more than a
    // pseudo-terminal holds, and the line takes them in pieces that cut characters in two.
    std::string text;
    for (int i = 1; i <= 60; ++i) {
        text += "line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " ";
        for (int k = 0; k < 200; ++k)
            text += "中文ab";
        text += "\r\n";
    }
    app.dir.write("BIOS.txt", text);
    start();
    app.f().hold = 1;
    upgradeToTheBiosPrompt();
    pty->holdReading(true);
    // While the send goes on, the status line says it is blocked; F12 stops it and drops what waits.
    bool blocked = false, abortShown = false;
    once(
        app.window, [&] { return procedures(app).find("发送受阻：交换机没有接收") != std::string::npos; },
        [&] {
            blocked = true;
            EXPECT_TRUE(app.f().MSComm1.PortOpen());
            abortShown = app.window->abortButton()->isVisible();
            app.key(Qt::Key_F12);
        });
    ASSERT_TRUE(e2e::waitUntil([&] { return blocked; }, 8000)) << procedures(app);
    EXPECT_TRUE(abortShown);
    ASSERT_TRUE(e2e::waitUntil([&] { return procedures(app).rfind("已中止", 0) == 0; }, 2000))
        << procedures(app);
    EXPECT_NE(procedures(app).find("个字符已丢弃，没有发出。"), std::string::npos) << procedures(app);
    EXPECT_FALSE(app.f().ctrlb);
    // The far end reads again: it gets exactly what the session log says went out, nothing more.
    pty->holdReading(false);
    const std::string sentLog = logged(app, '>');
    ASSERT_TRUE(e2e::waitUntil([&] { return pty->received().size() >= sentLog.size(); }, 5000));
    runFor(300);
    EXPECT_EQ(pty->received(), sentLog);
    EXPECT_LT(sentLog.size(), 1 + text.size());
    EXPECT_GT(sentLog.size(), 1000u);
    EXPECT_TRUE(app.f().MSComm1.PortOpen());

    // Blocked again, SIGTERM ends the window at once: the send stops and the window closes.
    upgradeToTheBiosPrompt();
    pty->holdReading(true);
    qtui::QuitSignals quitSignals([&](int) { app.window->quitFromOutside(); });
    ASSERT_TRUE(quitSignals.installed());
    double raised = 0;
    once(
        app.window, [&] { return procedures(app).find("发送受阻") != std::string::npos; },
        [&] {
            raised = e2e::steadyNow();
            ::raise(SIGTERM);
        });
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.window->isVisible(); }, 10000));
    std::printf("SIGTERM to the window closed, the line blocked: %.0f ms\n",
                (e2e::steadyNow() - raised) * 1000);
    EXPECT_FALSE(app.f().MSComm1.PortOpen());
    const std::string day = [&] {
        for (const auto &e : std::filesystem::directory_iterator(app.dir.path()))
            if (e.path().filename().string().rfind("units-", 0) == 0)
                return app.dir.read(e.path().filename().string());
        return std::string();
    }();
    EXPECT_NE(day.find("\tupgrade\taborted\t"), std::string::npos) << day;
}

// The break key: a break of 250 ms after what was typed before it, the line held meanwhile; the status line
// says so and names the key, and the session log has the break in its place.
TEST_F(LineSend, TheBreakKeySendsABreakInItsPlaceOnTheLineAndInTheLog) {
    start();
    EXPECT_TRUE(app.window->statusPort()->text().contains(QStringLiteral("Pause/Break 键：BREAK")));
    app.type(QStringLiteral("show\r"));
    ASSERT_TRUE(e2e::waitUntil([&] { return pty->received() == "show\r"; }));
    const double pressed = e2e::steadyNow();
    app.key(Qt::Key_Pause);
    app.type(QStringLiteral("x\r"));
    EXPECT_EQ(procedures(app), "已发送 BREAK（250 毫秒，Pause/Break 键）");
    ASSERT_TRUE(e2e::waitUntil([&] { return pty->received() == "show\rx\r"; }));
    // What was typed after the key went out once the break was over.
    const auto times = pty->byteTimes();
    EXPECT_GE(times[5] - pressed, 0.25);
    EXPECT_EQ(logged(app, '>'), "show\r<BREAK>x\r");
}

} // namespace
