/*
 * Drives the real window through the harness against a pseudo-terminal on port 1. It checks that
 * start-up opens the port and that a pasted script goes out paced line by line, and that
 * confirming the port box reopens the port after one scripted answer. It checks that a far end
 * that closes leaves the port watched, with a changed caption and no box, and that a folder with
 * no port shows a single message. The fixture links COM1 before it starts the window, because the
 * window opens the port as it starts.
 */
#include "e2e/harness.h"
#include "input/lines.h"

#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using e2e::App;
using e2e::Pty;

class Foundation : public ::testing::Test {
protected:
    void SetUp() override {
        pty.linkAs(app.dir.path() / "COM1");
        app.start();
    }
    Pty pty;
    App app;
};

TEST_F(Foundation, StartUpOpensPortOneAndCopyAndSendPacesTheLines) {
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    EXPECT_EQ(app.dialogs.shown.size(), 0u);
    EXPECT_EQ(app.window->windowTitle(), QStringLiteral("Skarvel  @ 串口通信 V2021  "));

    app.f().hold = 2; // 40 ms between lines
    std::u16string script = u"line one\r\nline two\r\nline three";
    app.window->runHandler([&] { input::copyandsend(app.f(), script); });
    // Each pasted CRLF goes out as an LF at the start of the next line, and a CR ends the last
    // line, so the wire holds four pieces: "line one", "\nline two", "\nline three" and "\r".
    const std::string wire = "line one\nline two\nline three\r";
    ASSERT_TRUE(e2e::waitUntil([&] { return pty.received().size() >= wire.size(); }));
    ASSERT_EQ(pty.received(), wire);
    // Each line reached the wire before the pause that follows it: the pieces start 40 ms apart.
    const auto times = pty.byteTimes();
    // A piece starts at the first byte or at each LF or CR. Each time is the arrival time of the
    // chunk that byte came in, as byteTimes gives it.
    std::vector<double> starts{times[0]};
    for (std::size_t i = 0; i < wire.size(); ++i)
        if (wire[i] == '\n' || wire[i] == '\r')
            starts.push_back(times[i]);
    // The four starts are the first byte, the two LFs and the final CR; a missing line end would
    // change this count.
    ASSERT_EQ(starts.size(), 4u);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], 0.040 - 0.003) << "gap before piece " << i;
}

TEST_F(Foundation, ConfirmingThePortBoxReopensThePortWithTheChosenSettings) {
    QLineEdit *box = app.window->text1();
    EXPECT_TRUE(box->isReadOnly());
    // The box is read-only until clicked, and the click unlocks Text1 so that Return reaches it.
    QTest::mouseClick(box, Qt::LeftButton);
    EXPECT_FALSE(app.f().Text1.Locked);
    box->setFocus();
    // Return shows exactly one box, and it takes this No; the test then expects 57600,n,8,1 and no
    // unscripted box.
    app.dialogs.answers.push_back(ports::Answer::No); // 57600
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(app.f().MSComm1.PortOpen());
    EXPECT_TRUE(app.f().Text1.Locked);
    EXPECT_EQ(app.f().band, u"57600,n,8,1");
    EXPECT_EQ(app.f().lastcom, 1);
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    EXPECT_EQ(app.dialogs.shown[0].title, u"Skarvel 串口通信");
    EXPECT_EQ(app.dialogs.unexpected, 0);
}

TEST_F(Foundation, FarEndClosingClosesThePortShowsItClosedAndWatchesWithoutABox) {
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    const QColor open = app.window->text1()->palette().color(QPalette::Base);
    // Closing the master hangs up the slave side the program has open, as a cable pulled at the
    // far end would.
    pty.closeMaster();
    ASSERT_TRUE(e2e::waitUntil([&] { return !app.f().MSComm1.PortOpen(); }));
    EXPECT_TRUE(app.f().Text1.Locked); // keys typed meanwhile do not reach the box
    EXPECT_TRUE(app.dialogs.shown.empty());
    EXPECT_TRUE(app.f().portWatch.watching);
    EXPECT_EQ(app.window->windowTitle(),
              QStringLiteral("Skarvel  @ 串口通信 V2021    【串口 1 已断开，等待重新接入】"));
    EXPECT_NE(app.window->text1()->palette().color(QPalette::Base), open);
    EXPECT_NE(app.window->label1()->text().indexOf(QStringLiteral("串口 1 已断开")), -1);
    // Writing afterwards is skipped, not a crash.
    std::u16string text = u"x\r\n";
    // There is nothing to assert: the test passes if writing to the closed port returns without
    // crashing.
    app.window->runHandler([&] { input::copyandsend(app.f(), text); });
}

TEST(FoundationNoPort, StartUpWithoutPortOneShowsTheNoSerialPortMessageOnce) {
    App app;
    app.start();
    EXPECT_FALSE(app.f().MSComm1.PortOpen());
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the no-port text.
    EXPECT_EQ(app.dialogs.shown[0].text.rfind(u"这台电脑上还没有串口", 0), 0u);
    // The closed port shows in the caption until a port is open.
    EXPECT_EQ(app.window->windowTitle(), QStringLiteral("Skarvel 串口通信  【串口未打开】"));
    EXPECT_TRUE(app.f().Text1.Locked);
}

} // namespace
