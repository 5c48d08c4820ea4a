// A switch console stream at the 115200-baud line rate, with a boot log, progress lines, percentages and
// progress floods of "%", reaches the pane and the page log whole except for its runs of progress characters.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

bool isLineEnd(char16_t c) {
    return c == u'\r' || c == u'\n';
}

std::u16string withoutLineEnds(std::u16string s) {
    std::erase_if(s, isLineEnd);
    return s;
}

// The stream as the test sends it, in pieces of 58 bytes (5 ms at the line rate). Each flood of "%" starts
// inside a piece, behind the text that announces it, as a switch writes it.
std::string switchStream() {
    constexpr std::size_t kPiece = 58;
    std::string s;
    auto line = [&](const std::string &text) { s += text + "\r\n"; };
    for (int round = 0; round < 6; ++round) {
        for (int i = 0; i < 40; ++i)
            line("[" + std::to_string(100 + round * 40 + i) + ".000" + std::to_string(i % 7) + "] eth" +
                 std::to_string(i % 28) + ": link " + (i % 3 ? "up" : "down") + ", 1000Mbps full duplex");
        for (int pct = 0; pct <= 100; pct += 5)
            line("Writing flash      [" + std::string(static_cast<std::size_t>(pct / 5), '#') +
                 std::string(static_cast<std::size_t>(20 - pct / 5), ' ') + "] " + std::to_string(pct) + "%");
        line("CPU utilization for five seconds: " + std::to_string(round * 7 % 100) + "%/0%; one minute: 3%");
        line("% Unknown command: \"shwo\"");
        while (s.size() % kPiece != 20)
            s += ' ';
        s += "Erasing " + std::string(1000, '%') + " done";
        line("");
        line("Switch#");
    }
    return s;
}

TEST(Flood, AtTheLineRateEverythingButTheRunsOfProgressCharactersReachesThePaneAndThePageLog) {
    e2e::Pty pty;
    e2e::App app;
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    ASSERT_FALSE(app.f().RichTextBox1.visible()); // the form console draws and logs pages

    const std::string stream = switchStream();
    std::u16string expected = fakes::u16(stream);
    for (std::size_t at; (at = expected.find(std::u16string(3, u'%'))) != std::u16string::npos;)
        expected.erase(at, expected.find_first_not_of(u'%', at) - at);
    ASSERT_EQ(expected.size() + 6000, stream.size()); // six floods of 1000 dropped, nothing else

    std::thread feeder([&] {
        const double t0 = e2e::steadyNow();
        for (std::size_t at = 0, n = 0; at < stream.size(); at += 58, ++n) {
            const double due = t0 + static_cast<double>(n) * 0.005;
            while (e2e::steadyNow() < due)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            pty.send(stream.substr(at, 58));
        }
    });
    const bool arrived =
        e2e::waitUntil([&] { return app.f().RichTextBox1.text().size() >= expected.size(); }, 20000);
    feeder.join();
    ASSERT_TRUE(arrived) << app.f().RichTextBox1.text().size() << " of " << expected.size();
    e2e::waitUntil([] { return false; }, 300); // nothing more comes
    EXPECT_TRUE(app.f().RichTextBox1.text() == expected);

    // The page log holds the full pages, the page text the rest; each page ends with a CR LF of its own.
    // The pages the flood filled reach the disk by themselves, with no event after the last of them.
    std::u16string log;
    EXPECT_TRUE(e2e::waitUntil(
        [&] {
            log = fakes::u16(app.dir.read("110.txt"));
            return withoutLineEnds(log + app.f().Label2.Caption) == withoutLineEnds(expected);
        },
        3000));
    EXPECT_GT(log.size(), expected.size() / 2); // many pages went to the log
    EXPECT_FALSE(app.f().folder.logPending());
    EXPECT_EQ(app.dialogs.shown.size(), 0u);
}

} // namespace
