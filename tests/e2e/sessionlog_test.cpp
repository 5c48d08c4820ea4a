// The session log through the real window: a switch stream at the 115200-baud line rate and typed lines all
// reach logs/ whole and in order; what was held when the window closes is written at exit.
// SKARVEL_FLOOD_SECONDS sets the flood's length (default 5; the one-minute run is reported with the figures).
#include "app/sessionlog.h"
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::u16string loggedStream(const std::filesystem::path &logs, char mark) {
    std::u16string s;
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(logs))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
            if (line.size() > 15 && line[13] == mark)
                s += app::unescapeLog(std::string_view(line).substr(15));
    }
    return s;
}

// A switch's console stream with some Chinese, a progress bar and control characters.
std::string consoleStream(std::size_t size) {
    std::string s;
    for (int i = 0; s.size() < size; ++i) {
        s += "[" + std::to_string(i) + "] GigabitEthernet0/" + std::to_string(i % 28) + " up 1000 full\r\n";
        if (i % 50 == 0)
            s += "升级进度 \x1b[1m" + std::string(60, '#') + "\x1b[0m 100%\r\n";
        if (i % 97 == 0)
            s += "Switch#";
    }
    s.resize(size);
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80)
        s.pop_back(); // no character cut in two at the end
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0)
        s.pop_back();
    return s;
}

TEST(SessionLog, LineRateFloodAndTypedLinesReachTheLogWholeAndInOrder) {
    const char *env = std::getenv("SKARVEL_FLOOD_SECONDS");
    const double seconds = env ? std::atof(env) : 5.0;
    e2e::App app;
    e2e::Pty pty;
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());

    // 58 bytes every 5 ms: the 115200-baud line rate.
    const std::string stream = consoleStream(static_cast<std::size_t>(seconds / 0.005) * 58);
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const double t0 = e2e::steadyNow();
        for (std::size_t at = 0, k = 1; at < stream.size(); at += 58, ++k) {
            pty.send(stream.substr(at, 58));
            const double due = t0 + static_cast<double>(k) * 0.005;
            while (e2e::steadyNow() < due)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        done = true;
    });
    // The operator types meanwhile.
    e2e::waitUntil([] { return false; }, static_cast<int>(seconds * 400));
    app.type(QStringLiteral("show ver\r"));
    e2e::waitUntil([&] { return done.load(); }, static_cast<int>(seconds * 1000 * 3 + 5000));
    feeder.join();
    ASSERT_TRUE(e2e::waitUntil([&] { return pty.received() == "show ver\r"; }, 3000)) << pty.received();
    // Everything the switch sent has been read once the line is quiet.
    e2e::waitUntil([] { return false; }, 1500);

    const auto logs = app.dir.path() / "logs";
    const std::filesystem::path current = app.window->sessionLog().currentFile();
    EXPECT_EQ(current.parent_path(), logs);
    EXPECT_EQ(current.filename().string().rfind("COM1-", 0), 0u);
    app.close(); // at exit the log writes what it still held
    const std::u16string received = loggedStream(logs, '<');
    const std::u16string want = fakes::u16(stream);
    EXPECT_EQ(received.size(), want.size());
    EXPECT_TRUE(received == want)
        << "first difference at "
        << std::mismatch(received.begin(), received.end(), want.begin(), want.end()).first - received.begin();
    EXPECT_EQ(loggedStream(logs, '>'), u"show ver\r");
}

// A switch that speaks the Windows code page, its characters cut across the line's reads, with a damaged byte
// and a backslash: the pane shows its Chinese, and the received records joined give back every byte exactly;
// half a character when the port closes is logged as its byte.
TEST(SessionLog, CodePageBytesShowAsTheirCharactersAndTheLogKeepsEveryByte) {
    e2e::App app;
    e2e::Pty pty;
    pty.linkAs(app.dir.path() / "COM1");
    app.start();
    ASSERT_TRUE(app.f().MSComm1.PortOpen());
    // "序列号" and "中" in GBK, "中" in UTF-8, a byte that starts nothing, a backslash.
    const std::string first = "SN \xD0\xF2\xC1";
    const std::string second = "\xD0\xBA\xC5: \xD6\xD0/\xE4\xB8\xAD \xFF\\x41\r\n";
    pty.send(first);
    ASSERT_TRUE(e2e::waitUntil([&] { return pty.unread() == 0; }));
    e2e::waitUntil([] { return false; }, 100);
    pty.send(second);
    const std::u16string shown = u"SN 序列号: 中/中 \uFFFD\\x41";
    ASSERT_TRUE(e2e::waitUntil([&] {
        return app.f().RichTextBox1.text().find(shown) != std::u16string::npos;
    })) << fakes::u8(app.f().RichTextBox1.text());
    pty.send("end\xE4");
    ASSERT_TRUE(e2e::waitUntil([&] { return pty.unread() == 0; }));
    e2e::waitUntil([] { return false; }, 100);
    app.window->close(); // the operator closes the window
    app.close();
    std::string bytes;
    std::u16string read;
    for (const auto &e : std::filesystem::directory_iterator(app.dir.path() / "logs")) {
        std::ifstream in(e.path(), std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 15 && line[13] == '<') {
                bytes += app::logBytes(std::string_view(line).substr(15));
                read += app::unescapeLog(std::string_view(line).substr(15));
            }
    }
    EXPECT_EQ(bytes, first + second + "end\xE4");
    EXPECT_NE(read.find(shown), std::u16string::npos) << fakes::u8(read);
}

} // namespace
