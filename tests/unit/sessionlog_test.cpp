// The session log: what is logged (every character received and sent, with the local time, the direction and
// the port), how the stream is cut into records that read back to the same characters, the day's file closed
// at midnight, and a writer that never holds up the window and reports a log it cannot write.
#include "app/sessionlog.h"
#include "app/startup.h"
#include "fakes/fakes.h"
#include "input/keyboard.h"
#include "platform/SessionLogFiles.h"
#include "receive/oncomm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using app::SessionLogBook;
using ports::Direction;

// 2026-12-13 00:00:00.000 local.
constexpr std::int64_t kMidnight = 1'797'120'000'000;

std::string readFile(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream of one direction, read back from the records of a log file's text.
std::u16string streamOf(const std::string &log, char mark) {
    std::u16string s;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 15 && line[13] == mark)
            s += app::unescapeLog(std::string_view(line).substr(15));
    return s;
}

std::string all(const std::vector<SessionLogBook::Piece> &pieces) {
    std::string s;
    for (const auto &p : pieces)
        s += p.bytes;
    return s;
}

TEST(SessionLogBook, CutsEachDirectionIntoTimedLinesWithTheirEndsWritten) {
    SessionLogBook book;
    const std::int64_t t = kMidnight + 8 * 3'600'000 + 30 * 60'000 + 15'123; // 08:30:15.123
    book.add(1, Direction::Received, t, u"Switch#");
    book.add(1, Direction::Sent, t + 400, u"sh\\");
    book.add(1, Direction::Received, t + 500, u"sh\\");
    book.add(1, Direction::Sent, t + 600, u"\r");
    book.add(1, Direction::Received, t + 700, u"\r\n中文\x1b[0m\tok\r\rX");
    const auto pieces = book.take();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].file, "COM1-2026-12-13.log");
    EXPECT_EQ(pieces[0].bytes, "08:30:15.123 < Switch#sh\\\\\\r\\n\n"
                               "08:30:15.823 < 中文\\x1B[0m\\tok\\r\n"
                               "08:30:15.823 < \\r\n");
    // A CR may yet be followed by its LF, and "X" waits for its line end: half a second at most.
    EXPECT_EQ(book.nextTick(), t + 400 + SessionLogBook::kPartialMs);
    book.tick(t + 1100);
    EXPECT_EQ(all(book.take()), "08:30:15.523 > sh\\\\\\r\n");
    book.tick(t + 1199);
    EXPECT_TRUE(book.take().empty());
    book.tick(t + 1200);
    EXPECT_EQ(all(book.take()), "08:30:15.823 < X\n");
}

TEST(SessionLogBook, AnyStreamReadsBackWholeAndInOrder) {
    std::mt19937 rng(7);
    const std::u16string alphabet = u"abc XYZ019#%:\r\n\t\x01\x1b\\\x7f中文〇";
    std::u16string sent[2];
    SessionLogBook book;
    std::string log;
    std::int64_t t = kMidnight + 3'600'000;
    for (int i = 0; i < 3000; ++i) {
        const int d = static_cast<int>(rng() % 2);
        std::u16string chunk;
        for (unsigned n = rng() % 40; n > 0; --n)
            chunk += alphabet[rng() % alphabet.size()];
        if (rng() % 50 == 0)
            chunk += std::u16string(5000, u'%'); // a line longer than one record
        t += rng() % 300;
        book.add(1, d ? Direction::Sent : Direction::Received, t, chunk);
        sent[d] += chunk;
        book.tick(t);
        log += all(book.take());
    }
    book.finish();
    log += all(book.take());
    EXPECT_EQ(streamOf(log, '<'), sent[0]);
    EXPECT_EQ(streamOf(log, '>'), sent[1]);
}

// A break sent on the line is a record of its own, after the sent line it ended; a sent text that begins like
// the break's record is escaped, so only a break reads "> <BREAK>".
TEST(SessionLogBook, ABreakIsARecordOfItsOwnAndNoSentTextReadsAsOne) {
    SessionLogBook book;
    const std::int64_t t = kMidnight + 8 * 3'600'000 + 30 * 60'000 + 15'123; // 08:30:15.123
    book.add(1, Direction::Received, t, u"Switch#");
    book.add(1, Direction::Sent, t, u"sh");
    book.addBreak(1, t + 100);
    book.add(1, Direction::Sent, t + 400, u"<BREAK>\r");
    book.add(1, Direction::Sent, t + 500, u"a<b\r");
    book.finish();
    const std::string log = all(book.take());
    EXPECT_EQ(log, "08:30:15.123 > sh\n"
                   "08:30:15.223 > <BREAK>\n"
                   "08:30:15.523 > \\x3CBREAK>\\r\n"
                   "08:30:15.123 < Switch#\n"
                   "08:30:15.623 > a<b\\r\n");
    EXPECT_EQ(streamOf(log, '>'), u"sh<BREAK><BREAK>\ra<b\r");
}

TEST(SessionLogBook, DaysFileIsClosedAtMidnightAndALineBegunBeforeItStaysInIt) {
    SessionLogBook book;
    book.add(3, Direction::Received, kMidnight - 300, u"Booting"); // 23:59:59.700, no line end yet
    book.tick(kMidnight - 100);
    EXPECT_TRUE(book.take().empty());
    EXPECT_EQ(book.nextTick(), kMidnight - 300 + SessionLogBook::kPartialMs);
    book.tick(kMidnight + 200); // past midnight: the waiting line is written, the file closed
    auto pieces = book.take();
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].file, "COM3-2026-12-12.log");
    EXPECT_EQ(pieces[0].bytes, "23:59:59.700 < Booting\n");
    EXPECT_TRUE(pieces[1].file.empty()); // closed
    EXPECT_EQ(book.nextTick(), std::nullopt);
    book.add(3, Direction::Received, kMidnight + 250, u"...done\r\n");
    pieces = book.take();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].file, "COM3-2026-12-13.log");
    EXPECT_EQ(pieces[0].bytes, "00:00:00.250 < ...done\\r\\n\n");
    // A file written to is closed at its day's end even when nothing more comes.
    EXPECT_EQ(book.nextTick(), kMidnight + 86'400'000);
}

// Every character the window reads or writes goes to the log with the clock's local time and the port.
TEST(SessionLog, WindowLogsEveryCharacterReceivedAndSentWithItsTime) {
    fakes::TestForm t;
    t.load();
    t.serial.input.push_back(u"Switch#");
    t.f.MSComm1.CommEvent = 2;
    const std::int64_t before = t.clock.localMillis();
    receive::MSComm1_OnComm(t.f);
    for (char16_t c : std::u16string(u"ver\r")) {
        int k = c;
        input::Form_KeyPress(t.f, k);
    }
    ASSERT_FALSE(t.sessionLog.records.empty());
    EXPECT_EQ(t.sessionLog.stream(Direction::Received), u"Switch#");
    EXPECT_EQ(t.sessionLog.stream(Direction::Sent), t.serial.wire());
    EXPECT_EQ(t.serial.wire(), u"ver\r");
    const auto &rx = t.sessionLog.records.front();
    EXPECT_EQ(rx.port, 1);
    EXPECT_EQ(rx.ms, before + 40); // read after the receive event's 40 ms wait
    for (std::size_t i = 1; i < t.sessionLog.records.size(); ++i)
        EXPECT_LE(t.sessionLog.records[i - 1].ms, t.sessionLog.records[i].ms);
}

TEST(SessionLogFiles, WritesTheDaysFilesAndClosesTheOldOneAtMidnightByTheClockDouble) {
    fakes::TempFolder dir;
    std::atomic<std::int64_t> now{kMidnight - 1000};
    {
        platform::SessionLogFiles log(dir.path(), [&] { return now.load(); });
        log.append(1, Direction::Received, kMidnight - 900, u"Switch#");
        log.append(1, Direction::Sent, kMidnight - 800, u"show clock\r");
        log.sync();
        EXPECT_EQ(log.currentFile(), dir.path() / "logs" / "COM1-2026-12-12.log");
        now = kMidnight + 5;
        log.append(1, Direction::Received, kMidnight + 10, u"show clock\r\n00:00:00\r\n");
        log.sync();
        EXPECT_EQ(log.currentFile(), dir.path() / "logs" / "COM1-2026-12-13.log");
        EXPECT_FALSE(log.takeFailure());
    }
    EXPECT_EQ(readFile(dir.path() / "logs" / "COM1-2026-12-12.log"),
              "23:59:59.100 < Switch#\n23:59:59.200 > show clock\\r\n");
    EXPECT_EQ(readFile(dir.path() / "logs" / "COM1-2026-12-13.log"),
              "00:00:00.010 < show clock\\r\\n\n00:00:00.010 < 00:00:00\\r\\n\n");
}

// A disk that does not take the writes (here a pipe nobody reads) never holds up the caller; what was
// appended meanwhile reaches the file once the disk moves again.
TEST(SessionLogFiles, StalledDiskDoesNotHoldUpTheCaller) {
    fakes::TempFolder dir;
    std::filesystem::create_directories(dir.path() / "logs");
    const auto fifo = dir.path() / "logs" / "COM1-2026-12-13.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    {
        platform::SessionLogFiles log(dir.path(), [] { return kMidnight + 1000; });
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i)
            log.append(1, Direction::Received, kMidnight + 1000, u"0123456789abcdef\r\n");
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(took, 0.5); // appends only queue: the writer is stuck opening the file
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        const std::size_t want = 2000 * std::string("00:00:01.000 < 0123456789abcdef\\r\\n\n").size();
        char buf[65536];
        for (int spins = 0; got.size() < want && spins < 2000; ++spins) {
            const ssize_t n = ::read(reader, buf, sizeof buf);
            if (n > 0)
                got.append(buf, static_cast<std::size_t>(n));
            else
                ::usleep(2000);
        }
        EXPECT_EQ(got.size(), want);
        ::close(reader);
    }
    EXPECT_EQ(got.substr(0, 36), "00:00:01.000 < 0123456789abcdef\\r\\n\n");
}

TEST(SessionLogFiles, LogThatCannotBeWrittenIsToldOnceAndTheTerminalWorksOn) {
    fakes::TestForm t;
    t.load();
    t.dir.write("logs", "a file where the folder should be");
    platform::SessionLogFiles log(t.dir.path(), [] { return kMidnight; });
    log.append(1, Direction::Sent, kMidnight, u"x\r");
    log.sync();
    EXPECT_TRUE(log.takeFailure());
    EXPECT_FALSE(log.takeFailure());
    app::reportSessionLogFailure(t.f);
    EXPECT_TRUE(t.f.Label1.Caption.find(u"/logs 无法写入") != std::u16string::npos);
    t.f.Label1.Caption.clear();
    app::reportSessionLogFailure(t.f);
    EXPECT_TRUE(t.f.Label1.Caption.empty()); // told once
    EXPECT_TRUE(t.dialogs.shown.empty());
}

} // namespace
