// The switch's part of the session log: the stretch a unit record names, read from the day's files by the
// records' times, bounded to its end.
#include "app/sessionpart.h"
#include "fakes/fakes.h"
#include "platform/SessionLogPart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

std::string record(std::int64_t ms, char direction, const std::string &text) {
    char t[32];
    std::snprintf(t, sizeof t, "%02d:%02d:%02d.%03d", static_cast<int>(ms / 3'600'000),
                  static_cast<int>(ms / 60'000 % 60), static_cast<int>(ms / 1000 % 60),
                  static_cast<int>(ms % 1000));
    return std::string(t) + " " + direction + " " + text + "\n";
}

TEST(Stretch, PiecesAndEnd) {
    const auto p = app::parseStretch("logs/COM4-2026-12-13.log 23:59:01.120\u201323:59:59.999; "
                                     "logs/COM4-2026-12-14.log 00:00:00.000\u201300:00:46.003");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].file, "logs/COM4-2026-12-13.log");
    EXPECT_EQ(p[0].fromMs, 86'341'120);
    EXPECT_EQ(p[1].dayMs - p[0].dayMs, 86'400'000);
    EXPECT_EQ(*p[1].toMs, 46'003);
    EXPECT_EQ(*app::stretchEnd("logs/COM4-2026-12-14.log 00:00:00.000\u201300:00:46.003"),
              p[1].dayMs + 46'003);
    // Still open (the program stopped while handling the switch): no end.
    EXPECT_FALSE(app::stretchEnd("logs/COM4-2026-12-14.log 21:30:16.000\u2013"));
    EXPECT_FALSE(app::parseStretch("logs/COM4-2026-12-14.log 21:30:16.000\u2013")[0].toMs);
    // Anything else names no file: nothing is read (a record names no file outside logs/ either).
    for (const char *bad : {"", "somewhere", "logs/COM4-2026-12-14.log 25:00:00.000\u2013",
                            "../etc/COM4-2026-12-14.log 09:00:00.000\u201309:00:01.000",
                            "logs/../../x-2026-12-14.log 09:00:00.000\u201309:00:01.000",
                            "logs/COM4-2026-13-14.log 09:00:00.000\u201309:00:01.000"})
        EXPECT_TRUE(app::parseStretch(bad).empty()) << bad;
}

TEST(Stretch, TheCollectorKeepsTheEndAndMoreThanTheLimitWhenCut) {
    const app::StretchPiece piece{"logs/COM1-2026-12-14.log", 0, 1000, 5000};
    app::PartCollector small(100);
    small.add(piece, record(999, '<', "before").substr(0, 20));
    for (int i = 0; i < 10; ++i)
        small.add(piece, record(1000 + i * 100, '<', "line " + std::to_string(i)).substr(0, 21));
    small.add(piece, "not a record");
    small.add(piece, record(5001, '<', "after").substr(0, 20));
    // Each record is 21 bytes with its line end: the fewest last ones over 100 bytes are five.
    EXPECT_TRUE(small.longer());
    EXPECT_EQ(small.text().size(), 5u * 22u);
    EXPECT_EQ(small.text().substr(0, 21), record(1500, '<', "line 5").substr(0, 21));
    app::PartCollector all(1000);
    all.add(piece, record(1000, '>', "x").substr(0, 16));
    all.add(piece, std::string("00:00:02.000 < ") + "\xff\xfe bad bytes \xe4\xb8\xad");
    EXPECT_FALSE(all.longer());
    // Bytes that are no UTF-8 would make the server refuse the record: they are replaced.
    EXPECT_EQ(all.text(), record(1000, '>', "x") + "00:00:02.000 < \uFFFD\uFFFD bad bytes \u4E2D\n");
}

// A day's file of 100,000 records: the part is found by the records' times, read whole, and bounded.
TEST(Stretch, ReadFromTheDaysFiles) {
    fakes::TempFolder dir;
    std::filesystem::create_directories(dir.path() / "logs");
    std::string day1, day2;
    for (int i = 0; i < 100'000; ++i) // one record every 0.8 s
        day1 += record(static_cast<std::int64_t>(i) * 800 + 6'000'000, i % 2 ? '>' : '<',
                       "d1 " + std::to_string(i));
    for (int i = 0; i < 100; ++i)
        day2 += record(i * 1000, '<', "d2 " + std::to_string(i));
    dir.write("logs/COM2-2026-12-13.log", day1);
    dir.write("logs/COM2-2026-12-14.log", day2);
    // Records 50,000 to 50,010 (times 46,000,000 to 46,008,000 ms).
    const std::string part =
        platform::readSessionLogPart(dir.path(), "logs/COM2-2026-12-13.log 12:46:40.000\u201312:46:48.000");
    std::string expected;
    for (int i = 50'000; i <= 50'010; ++i)
        expected += record(static_cast<std::int64_t>(i) * 800 + 6'000'000, i % 2 ? '>' : '<',
                           "d1 " + std::to_string(i));
    EXPECT_EQ(part, expected);
    // Across midnight; the first day's file ends before the part's end.
    const std::string across =
        platform::readSessionLogPart(dir.path(), "logs/COM2-2026-12-13.log 23:59:59.000\u201323:59:59.999; "
                                                 "logs/COM2-2026-12-14.log 00:00:00.000\u201300:00:02.500");
    EXPECT_EQ(across, record(0, '<', "d2 0") + record(1000, '<', "d2 1") + record(2000, '<', "d2 2"));
    // Open to the file's end, bounded to its end.
    const std::string open =
        platform::readSessionLogPart(dir.path(), "logs/COM2-2026-12-14.log 00:01:00.000\u2013", 50);
    EXPECT_EQ(open,
              record(97'000, '<', "d2 97") + record(98'000, '<', "d2 98") + record(99'000, '<', "d2 99"));
    // A missing file gives nothing.
    EXPECT_EQ(platform::readSessionLogPart(dir.path(), "logs/COM9-2026-12-14.log 00:00:00.000\u2013"), "");
}

} // namespace
