// The switch model on a clock the test moves: how each kind of switch boots, answers the MAC command, and
// what the faults around them do (a power cycle, a swap, a port that vanishes) at the instants they are
// drawn.
#include "model_support.h"

#include <set>

namespace skarvel::simtest {
namespace {

// The echo is the command itself, byte for byte; two names keep what is sent apart from what is
// expected back.
const std::string kCommand = "m 00-1a-2b-3c-4d-5e\r\n";
const std::string kEcho = "m 00-1a-2b-3c-4d-5e\r\n";
// String copies of the model constants, so they can be joined with `+` in the expected texts.
const std::string kPrompt = kModelPrompt;
const std::string kBanner = kModelBanner;

// ---- boot -------------------------------------------------------------------------------------------------

struct BootCase {
    const char *name;
    std::vector<std::string> args;
    // Each piece is searched from the end of the previous match, so the pieces must appear in this
    // order and must not overlap.
    std::vector<std::string> inOrder; // each found after the previous, all before the countdown goes on
    // Pieces that must not appear anywhere in the boot text up to " 3".
    std::vector<std::string> absent;
};

void PrintTo(const BootCase &c, std::ostream *os) {
    *os << c.name;
}

class BootText : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootText, PrintsWhatThisKindOfSwitchPrintsBeforeItsCountdown) {
    // A one-second countdown and a fixed serial are common to all cases; the case's own options
    // are appended after them.
    std::vector<std::string> args{"--serial", "SW2026A001", "--countdown-ms", "1000"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ModelRun r(args);
    ASSERT_EQ(r.error, "");
    r.start();
    // Stopping at the first countdown digit captures all the text printed before it.
    ASSERT_TRUE(r.runUntilSent(" 3", 5000)) << r.sent;
    const std::string boot = r.sent;
    std::size_t at = 0;
    for (const auto &piece : GetParam().inOrder) {
        const std::size_t found = boot.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: '" << piece << "' in:\n" << boot;
        // Moving `at` past the matched piece makes the next search start after it.
        at = found + piece.size();
    }
    for (const auto &piece : GetParam().absent)
        EXPECT_EQ(boot.find(piece), std::string::npos) << piece << " in:\n" << boot;
}

// "SerialShouted" lower-cases the serial, so "SW2026" must be absent; "NoSerial" excludes "erial"
// and "ERIAL" to catch every spelling; "DeviceTests" forbids a lone "OK" line, which only the
// "bare" style prints.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BootText,
    ::testing::Values(
        BootCase{"Standard",
                 {},
                 {"\r\n\r\nSkarvel SX-2400 switch (simulated)\r\nSerial number: SW2026A001\r\nMemory test "
                  "... OK\r\n"
                  "Switch BIOS version V1.2.7\r\nBIOS BOOTING[Ctrl+B Enter BIOS]... 3"},
                 {}},
        BootCase{
            "SerialShouted", {"--serial-style", "shout"}, {"\r\nSERIAL NUMBER : sw2026a001\r\n"}, {"SW2026"}},
        BootCase{"SerialTight", {"--serial-style", "tight"}, {"\r\nSerial Number:SW2026A001\r\n"}, {}},
        BootCase{"NoSerial",
                 {"--serial-style", "none"},
                 {"(simulated)\r\nMemory test"},
                 {"erial", "ERIAL", "SW2026"}},
        BootCase{"DeviceTests",
                 {"--boot-tests", "lines"},
                 {"Memory test ... OK\r\n", "POST ... OK\r\n", "PHY init OK\r\n", "Flash check ... OK\r\n",
                  kBanner},
                 {"\nOK\r\n"}},
        BootCase{"DeviceTestsWithABareOk",
                 {"--boot-tests", "bare"},
                 {"PHY init OK\r\n", "Fan test\r\nOK\r\n", kBanner},
                 {}},
        BootCase{"BannerTwice", {"--banner", "twice"}, {kBanner + "\r\n" + kBanner + " 3"}, {}}),
    ::testing::PrintToStringParamName());

TEST(BootText, VaryingSerialSpellingUsesEachOfTheThreeForTheSameSwitch) {
    ModelRun r({"--serial", "SW2026A001", "--serial-style", "vary", "--seed", "11"});
    r.start();
    // The first boot at start plus 30 power cycles gives 31 boots; 10 ms per cycle is enough to
    // print the serial line.
    for (int boot = 0; boot < 30; ++boot) {
        r.powerCycle();
        r.run(10);
    }
    const std::vector<std::string> spellings{
        "Serial number: SW2026A001\r\n", "SERIAL NUMBER : sw2026a001\r\n", "Serial Number:SW2026A001\r\n"};
    std::size_t boots = 0;
    for (const auto &s : spellings) {
        std::size_t n = 0;
        // Searching again from p + 1 counts every occurrence of this spelling in the whole output.
        for (auto p = r.sent.find(s); p != std::string::npos; p = r.sent.find(s, p + 1))
            ++n;
        EXPECT_GT(n, 0u) << s;
        boots += n;
    }
    // The three counts must add up to the 31 boots, which rules out any fourth spelling or a
    // missing serial line.
    EXPECT_EQ(boots, 31u); // one serial line per boot, always one of the three
    EXPECT_EQ(r.countEvents("power-on 1 SW2026A001"), 31);
}

TEST(BootText, SplitBannerComesInTwoWritesHalfASecondToASecondApartAndTheBootKeyWorksBetween) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        ModelRun r({"--banner", "split", "--seed", std::to_string(seed), "--countdown-ms", "1000"});
        r.start();
        ASSERT_TRUE(r.runUntilSent(" 3", 3000));
        // The banner is cut inside "Enter"; `first` and `second` are the write times of the two
        // halves in ms.
        const int first = r.sentAt("BIOS BOOTING[Ctrl+B En");
        const int second = r.sentAt("ter BIOS]... 3");
        ASSERT_GE(first, 0);
        // The first half is not followed by a line end, so the cut falls mid-line.
        EXPECT_TRUE(r.sent.find("BIOS BOOTING[Ctrl+B En\r") == std::string::npos);
        // No single write may contain the full banner.
        for (const auto &w : r.writes)
            EXPECT_EQ(w.bytes.find(kBanner), std::string::npos) << "the banner came whole";
        EXPECT_GE(second - first, 500) << "seed " << seed;
        EXPECT_LE(second - first, 1000) << "seed " << seed;
    }
    // Ctrl+B at 100 ms falls between the two halves, so the second half is never printed and the
    // BIOS prompt ends the output.
    ModelRun r({"--banner", "split", "--seed", "1"});
    r.start();
    r.run(100);
    r.send("\x02");
    r.run(3000);
    EXPECT_GE(r.eventAt("bios"), 0);
    EXPECT_EQ(r.sent.find("ter BIOS]..."), std::string::npos);
    EXPECT_TRUE(r.sent.ends_with(kPrompt));
}

bool isStray(char c) {
    // The length 6 is given explicitly so the embedded NUL byte is part of the set.
    return std::string_view("\xff\x00@\xfe\x80#", 6).find(c) != std::string_view::npos;
}

// The boot text begins with a cut of what the switch printed before (possibly nothing) and 2 to 6 stray
// bytes.
void expectNoise(const std::string &noise, const std::string &before) {
    ASSERT_GE(noise.size(), 2u);
    bool fits = false;
    // Every stray length from 2 to 6 is tried; the noise fits if any split works. For example,
    // with noise "xyz@#" and k = 2, the stray bytes are "@#" and "xyz" must appear in the last 40
    // bytes of `before`.
    for (std::size_t k = 2; k <= 6 && k <= noise.size(); ++k) {
        const std::string cut = noise.substr(0, noise.size() - k);
        const std::string stray = noise.substr(noise.size() - k);
        const std::string tail = before.substr(before.size() > 40 ? before.size() - 40 : 0);
        if (std::all_of(stray.begin(), stray.end(), isStray) &&
            ((cut.empty() && before.empty()) || (!cut.empty() && tail.find(cut) != std::string::npos)))
            fits = true;
    }
    EXPECT_TRUE(fits) << "noise '" << noise << "' after '" << before << "'";
}

TEST(BootText, NoiseAtPowerOnIsStrayBytesAndACutOfTheLastOutput) {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        ModelRun r({"--noise", "--start", "bios", "--seed", std::to_string(seed)});
        r.start();
        // Sending a command first gives the switch some output for the noise to cut from.
        r.send("setip 192.0.2.7\r");
        const std::string before = r.sent;
        r.powerCycle();
        r.run(10);
        const std::string boot = r.sentSince(before.size());
        const std::size_t head = boot.find("\r\n\r\nSkarvel SX-2400");
        ASSERT_NE(head, std::string::npos) << boot;
        expectNoise(boot.substr(0, head), before);
    }
    // On the very first power-on there is no earlier output, so the noise must be stray bytes
    // alone.
    ModelRun first({"--noise", "--seed", "3"});
    first.start();
    const std::size_t head = first.sent.find("\r\n\r\nSkarvel SX-2400");
    ASSERT_NE(head, std::string::npos);
    expectNoise(first.sent.substr(0, head), "");
}

TEST(BootText, LongBootLogComesInPiecesBeforeTheBannerAndKeysAreNotReadMeanwhile) {
    ModelRun r({"--long-boot", "6000", "--serial", "SW-9", "--countdown-ms", "1000"});
    r.start();
    r.run(100);
    // Sent at 100 ms, during the long boot log; the check at the end shows this key was dropped.
    r.send("\x02"); // too early: the BIOS does not read keys yet
    ASSERT_TRUE(r.runUntilSent(kBanner, 5000));
    const std::size_t serial = r.sent.find("Serial number: SW-9");
    const std::size_t banner = r.sent.find(kBanner);
    ASSERT_NE(serial, std::string::npos);
    // The boot log puts at least 6000 bytes between the serial line and the banner.
    EXPECT_GE(banner - serial, 6000u);
    EXPECT_GE(r.writes.size(), 12u);
    // At 10 bits per byte, 6000 bytes at 115200 baud take about 520 ms, so at least 400 ms must
    // pass between these writes.
    EXPECT_GE(r.sentAt(kBanner) - r.sentAt("Serial number"), 400); // about 115200 baud
    r.send("\x02");
    r.run(50);
    // Only the Ctrl+B sent after the banner enters the BIOS, so there is exactly one "bios" event,
    // stamped no earlier than the banner.
    EXPECT_EQ(r.countEvents("bios"), 1);
    EXPECT_GT(r.eventAt("bios"), r.sentAt(kBanner) - 1);
}

// ---- the MAC command
// ----------------------------------------------------------------------------------------

struct AnswerCase {
    const char *name;
    std::vector<std::string> args;
    // A per-case check on the run after the command, given the output offset where the command's
    // echo starts.
    std::function<void(ModelRun &, std::size_t mark)> check; // `mark`: where the command's echo begins
    // The number of entries in `stored`, each checked to pair SW-1 with the address.
    std::size_t stored;                                      // addresses stored in the end
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.name;
}

class MacAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(MacAnswer, AnswersAsThisKindOfSwitchDoes) {
    // Starting at the BIOS prompt with a fixed seed makes the drawn delays repeat from run to run.
    std::vector<std::string> args{"--start", "bios", "--serial", "SW-1", "--seed", "5"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    ModelRun r(args);
    ASSERT_EQ(r.error, "");
    r.start();
    // The mark is taken before sending, so `sentSince(mark)` begins with the echo.
    const std::size_t mark = r.sent.size();
    r.send(kCommand);
    // 5000 ms covers the longest configured delay among the cases.
    r.run(5000);
    GetParam().check(r, mark);
    EXPECT_EQ(r.stored.size(), GetParam().stored);
    for (const auto &s : r.stored)
        EXPECT_EQ(s, "SW-1 00-1a-2b-3c-4d-5e");
}

const std::string kBothAnswer = "00:1a:2b:3c:4d:5e\r\nOK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Kinds, MacAnswer,
    ::testing::Values(
        AnswerCase{"ColonOkAndPromptAtOnce",
                   {"--mac-reply", "both"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + kBothAnswer + kPrompt);
                       // The last write is stamped 0 ms, so the answer and the prompt come without
                       // delay.
                       EXPECT_EQ(r.writes.back().ms, 0);
                   },
                   1},
        AnswerCase{"PromptLate",
                   {"--mac-reply", "both", "--mac-prompt-ms", "300-2000"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + kBothAnswer + kPrompt);
                       const int ok = r.sentAt("OK\r\n");
                       // The search begins at the last write, so the prompt printed before the
                       // command is not the one measured.
                       const int prompt = r.sentAt(kPrompt, r.writes.size() - 1);
                       EXPECT_GE(prompt - ok, 300);
                       EXPECT_LE(prompt - ok, 2000);
                   },
                   1},
        AnswerCase{"OkThenNothing",
                   {"--mac-reply", "ok-halt"},
                   [](ModelRun &r, std::size_t mark) {
                       // After "OK" the switch stays silent: neither more input nor a repeated
                       // command gets any output.
                       r.send("\r\nhelp\r\n" + kCommand);
                       r.run(1000);
                       EXPECT_EQ(r.sentSince(mark), kEcho + "OK\r\n");
                   },
                   1},
        AnswerCase{"OkThenRestartsByItselfAsTheSameSwitch",
                   {"--mac-reply", "ok", "--self-restart-ms", "200-2000", "--serials", "SW-1,SW-2",
                    "--next-switch-ms", "400", "--countdown-ms", "3000"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_TRUE(r.sentSince(mark).starts_with(kEcho + "OK\r\n\r\n\r\nSkarvel SX-2400"));
                       const int restart = r.eventAt("restart self");
                       EXPECT_GE(restart, 200);
                       EXPECT_LE(restart, 2000);
                       // The restart event and the new power-on share one instant, so the switch
                       // reboots straight from its prompt.
                       EXPECT_EQ(r.eventAt("power-on 1 SW-1"), restart); // it started at its prompt
                       EXPECT_EQ(r.countEvents("power-on 1 SW-1"), 1);
                       // The technician swaps it once it is back at its banner.
                       EXPECT_EQ(r.eventAt("power-on 2 SW-2"), restart + 400);
                       EXPECT_EQ(r.countEvents("restart self"), 1);
                   },
                   1},
        AnswerCase{"AddressInUpperCaseAndNoOk",
                   {"--mac-reply", "upper"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + "MAC: 00:1A:2B:3C:4D:5E\r\n" + kPrompt);
                   },
                   1},
        AnswerCase{"SlowAndSplit",
                   {"--mac-reply", "both", "--mac-reply-ms", "1000-3000", "--reply-split"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + kBothAnswer + kPrompt);
                       std::size_t pieces = 0;
                       int firstAt = -1;
                       for (const auto &w : r.writes) {
                           // Writes after 0 ms other than the prompt are the delayed pieces of the
                           // reply; the first one's time is the reply delay.
                           if (w.ms > 0 && w.bytes != kPrompt) {
                               ++pieces;
                               firstAt = firstAt < 0 ? w.ms : firstAt;
                           }
                       }
                       EXPECT_GE(pieces, 2u);
                       EXPECT_GE(firstAt, 1000);
                       EXPECT_LE(firstAt, 3000);
                   },
                   1},
        AnswerCase{"FailsAfterAnOkOfAnEarlierStep",
                   {"--mac-fail", "eeprom"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark),
                                 kEcho + "EEPROM unlock ... OK\r\nWrite MAC ... FAILED\r\n" + kPrompt);
                       // The failure is logged at 0 ms, and the case expects nothing stored.
                       EXPECT_EQ(r.eventAt("mac-failed SW-1 00-1a-2b-3c-4d-5e"), 0);
                   },
                   0},
        AnswerCase{"FailsWithAnError",
                   {"--mac-fail", "error"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + "Error: invalid MAC address\r\n" + kPrompt);
                   },
                   0},
        AnswerCase{"FailsInChinese",
                   {"--mac-fail", "chinese"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + "错误：写入失败\r\n" + kPrompt);
                   },
                   0},
        AnswerCase{
            "FailsOnlyTheFirstTime",
            {"--mac-fail", "vary", "--mac-fail-first", "--mac-reply", "both"},
            [](ModelRun &r, std::size_t mark) {
                // The first command has already failed; these two repeats must both succeed, which
                // gives the two stored entries.
                r.send(kCommand);
                r.send(kCommand);
                const std::string all = r.sentSince(mark);
                EXPECT_EQ(r.countEvents("mac-failed"), 1);
                EXPECT_TRUE(all.ends_with(kEcho + kBothAnswer + kPrompt + kEcho + kBothAnswer + kPrompt))
                    << all;
            },
            2},
        AnswerCase{"AfterAFailureTheOperatorPowerCyclesIt",
                   {"--mac-fail", "error", "--fail-power-cycle-ms", "1500"},
                   [](ModelRun &r, std::size_t) {
                       // The operator power-cycles 1500 ms after the failure, and the same switch
                       // (power-on 1) comes back.
                       EXPECT_EQ(r.eventAt("power-cycle after-fail"), 1500);
                       EXPECT_EQ(r.countEvents("power-on 1 SW-1"), 1);
                   },
                   0},
        AnswerCase{"EchoesByteByByte",
                   {"--mac-reply", "both", "--echo", "char", "--echo-char-ms", "20"},
                   [](ModelRun &r, std::size_t mark) {
                       EXPECT_EQ(r.sentSince(mark), kEcho + kBothAnswer + kPrompt);
                       // Each byte of the command comes back on its own, 20 ms after the one before.
                       std::size_t i = 0;
                       // Writes stamped 0 ms were printed before the echo starts, so they are
                       // skipped.
                       while (i < r.writes.size() && r.writes[i].ms == 0)
                           ++i;
                       // The last two bytes of the command (CR LF) are left out of the per-byte
                       // check; byte k comes at 20 × (k + 1) ms, so "m" at 20 ms and the space at
                       // 40 ms.
                       for (std::size_t k = 0; k + 2 < kCommand.size(); ++k) {
                           ASSERT_LT(i + k, r.writes.size());
                           EXPECT_EQ(r.writes[i + k].bytes, kCommand.substr(k, 1));
                           EXPECT_EQ(r.writes[i + k].ms, static_cast<int>(20 * (k + 1)));
                       }
                   },
                   1},
        AnswerCase{"EchoesNothing",
                   {"--mac-reply", "both", "--echo", "none"},
                   [](ModelRun &r, std::size_t mark) { EXPECT_EQ(r.sentSince(mark), kBothAnswer + kPrompt); },
                   1},
        AnswerCase{"StoresThenLosesPowerAndBootsAgainAsTheSameSwitch",
                   {"--mac-reply", "both", "--mac-power-loss", "--power-off-ms", "300-1000", "--countdown-ms",
                    "10000"},
                   [](ModelRun &r, std::size_t mark) {
                       // Right after the echo the switch reboots instead of answering, printing
                       // the boot text of the same serial.
                       const std::string after = r.sentSince(mark + kEcho.size());
                       EXPECT_TRUE(after.starts_with(
                           "\r\n\r\nSkarvel SX-2400 switch (simulated)\r\nSerial number: SW-1"))
                           << after;
                       const int back = r.eventAt("power-on 1 SW-1");
                       EXPECT_EQ(r.eventAt("power-cycle power-loss"), 0);
                       EXPECT_GE(back, 300);
                       EXPECT_LE(back, 1000);
                       // Written again, it answers: the power goes once per switch.
                       r.send("\x02");
                       r.run(10);
                       const std::size_t again = r.sent.size();
                       r.send(kCommand);
                       r.run(100);
                       EXPECT_EQ(r.sentSince(again), kEcho + kBothAnswer + kPrompt);
                   },
                   2}),
    ::testing::PrintToStringParamName());

// ---- faults
// -------------------------------------------------------------------------------------------------

TEST(Faults, RandomSwapTakesEachSwitchButTheLastOffOnceAndTheNextComesAfterTheGap) {
    // Three switches with a swap drawn within 2000 ms; the long countdown keeps each switch
    // booting until it is swapped.
    ModelRun r({"--serials", "A,B,C", "--random-swap-ms", "2000", "--countdown-ms", "5000",
                "--next-switch-ms", "400", "--seed", "9"});
    r.start();
    r.run(8000);
    // Only A and B are swapped; C is the last switch and stays.
    EXPECT_EQ(r.countEvents("swap random"), 2);
    for (const auto &[n, serial] : {std::pair{2, "B"}, std::pair{3, "C"}}) {
        const int swapped = r.eventAt("swap random", n - 1);
        const int next = r.eventAt("power-on " + std::to_string(n) + " " + serial);
        // Each next switch powers on exactly 400 ms (--next-switch-ms) after the swap.
        EXPECT_EQ(next - swapped, 400) << serial;
        // The bench is empty in between: nothing is printed.
        for (const auto &w : r.writes)
            EXPECT_FALSE(w.ms > swapped && w.ms < next) << w.bytes;
    }
    // A, B and C each power on once.
    EXPECT_EQ(r.countEvents("power-on"), 3);
}

TEST(Faults, NothingOnTheEmptyBenchAnswersAndTheOperatorCannotPowerItOn) {
    ModelRun r({"--serials", "A,B", "--start", "bios", "--next-switch-ms", "1000"});
    r.start();
    r.swap();
    const std::size_t mark = r.sent.size();
    // Input, including the Ctrl+E and Ctrl+R keys, is sent to the empty bench, and none of it may
    // produce output or events.
    r.send("help\r\x05\x12");
    r.powerCycle();
    r.run(999);
    EXPECT_EQ(r.sentSince(mark), "");
    EXPECT_EQ(r.countEvents("power-cycle"), 0);
    // The next switch arrives at exactly 1000 ms, the --next-switch-ms gap.
    r.run(1);
    EXPECT_EQ(r.eventAt("power-on 2 B"), 1000);
    // The last switch stays: a swap has nothing to bring.
    r.swap();
    EXPECT_EQ(r.countEvents("swap"), 1);
}

TEST(Faults, OperatorPowerCycleBootsTheSameSwitchAfterItsOffTime) {
    ModelRun r({"--serial", "SW-1", "--start", "bios", "--power-off-ms", "700"});
    r.start();
    r.powerCycle();
    const std::size_t mark = r.sent.size();
    r.send("help\r\n");
    // The switch is off for 700 ms: input during that time gets no output.
    r.run(699);
    EXPECT_EQ(r.sentSince(mark), "");
    r.run(1);
    EXPECT_EQ(r.eventAt("power-cycle operator"), 0);
    EXPECT_EQ(r.eventAt("power-on 1 SW-1"), 700);
    EXPECT_TRUE(r.sentSince(mark).starts_with("\r\n\r\nSkarvel SX-2400"));
}

TEST(Faults, RandomDropPullsThePortOncePerSwitchWithinItsWindowUpToTheCount) {
    // Drop count 0 lets each of the two switches lose its port once; count 1 stops after the first
    // drop.
    for (const auto &[count, expected] : {std::pair{"0", 2}, std::pair{"1", 1}}) {
        ModelRun r({"--serials", "A,B", "--random-drop-ms", "1000", "--drop-ms", "1000-10000", "--drop-count",
                    count, "--countdown-ms", "5000", "--seed", "4"});
        r.start();
        r.run(3000);
        r.swap();
        r.run(6000);
        // Each entry of `drops` holds a start time and a value that must lie within the 1000–10000
        // ms --drop-ms range.
        ASSERT_EQ(static_cast<int>(r.drops.size()), expected) << "count " << count;
        EXPECT_LE(r.drops[0].first, 1000);
        for (const auto &[when, back] : r.drops) {
            EXPECT_GE(back, 1000);
            EXPECT_LE(back, 10000);
        }
        if (expected == 2) {
            // The second switch's drop falls within 1000 ms of its power-on, the same window as
            // the first.
            EXPECT_LE(r.drops[1].first - r.eventAt("power-on 2 B"), 1000);
        }
    }
}

// --drop-with decides what happens while the port is gone; the event must fall inside the 1000 ms
// the drop lasts.
TEST(Faults, WhileThePortIsGoneTheSwitchIsPowerCycledOrSwappedAsAsked) {
    for (const auto &[with, event] :
         {std::pair{"power-cycle", "power-cycle during-drop"}, std::pair{"swap", "swap during-drop"}}) {
        ModelRun r({"--serials", "A,B", "--random-drop-ms", "500", "--drop-ms", "1000", "--drop-with", with,
                    "--countdown-ms", "5000", "--seed", "2"});
        r.start();
        r.run(3000);
        ASSERT_GE(r.drops.size(), 1u) << with;
        const int during = r.eventAt(event);
        EXPECT_GE(during, r.drops[0].first) << with;
        EXPECT_LE(during, r.drops[0].first + 1000) << with;
    }
}

// A fault drawn for an instant after the switch answered lands only when the options allow it.
TEST(Faults, AfterTheAnswerRandomFaultsLandOnlyWhenAllowed) {
    for (const bool allowed : {false, true}) {
        int cycles = 0;
        for (unsigned seed = 1; seed <= 10; ++seed) {
            std::vector<std::string> args{"--start",
                                          "bios",
                                          "--random-power-cycle-ms",
                                          "1500",
                                          "--random-drop-ms",
                                          "1500",
                                          "--drop-ms",
                                          "100",
                                          "--seed",
                                          std::to_string(seed)};
            if (allowed)
                args.push_back("--faults-after-answer");
            ModelRun r(args);
            r.start();
            // The power cycle draws the fault instants again; the command is then answered before
            // they are due at up to 1500 ms.
            r.powerCycle(); // a power-on draws the instants
            r.send("\x02");
            r.send(kCommand);
            r.run(4000); // long enough for a drop drawn again after the power cycle
            // Power cycles and drops are added up over ten seeds; 20 means exactly one of each per
            // seed when faults are allowed after the answer, and none otherwise.
            cycles += r.countEvents("power-cycle random") + static_cast<int>(r.drops.size());
            EXPECT_LE(r.countEvents("power-cycle random"), 1);
        }
        EXPECT_EQ(cycles, allowed ? 20 : 0); // each lands once per switch
    }
}

TEST(MacLog, NamesTheSwitchThatStoredTheAddressPrintedSerialOrNot) {
    // The serial is never printed, yet each stored entry must name the switch that stored it; the
    // short gap and countdown let SW-2 boot quickly after SW-1 is swapped out.
    ModelRun r({"--serials", "SW-1,SW-2", "--serial-style", "none", "--start", "bios", "--next-switch-ms",
                "100", "--countdown-ms", "100"});
    r.start();
    r.send(kCommand);
    ASSERT_TRUE(r.runUntilSent(kBanner, 1000));
    r.send("\x02");
    r.run(10);
    r.send("m 00-1a-2b-3c-4d-60\r\n");
    EXPECT_EQ(r.stored, (std::vector<std::string>{"SW-1 00-1a-2b-3c-4d-5e", "SW-2 00-1a-2b-3c-4d-60"}));
    EXPECT_EQ(r.sent.find("SW-"), std::string::npos);
}

TEST(Options, RangesAndChoicesAreCheckedWhenParsed) {
    // A low-high range is accepted; a reversed or open-ended range, an unknown choice and a value
    // given to a flag each produce an error naming the option or the allowed choices.
    EXPECT_EQ(ModelRun({"--mac-prompt-ms", "300-2000"}).options.macPromptMs.hi, 2000);
    EXPECT_NE(ModelRun({"--mac-prompt-ms", "2000-300"}).error.find("--mac-prompt-ms"), std::string::npos);
    EXPECT_NE(ModelRun({"--drop-ms", "1-"}).error.find("--drop-ms"), std::string::npos);
    EXPECT_NE(ModelRun({"--echo", "loud"}).error.find("batch|char|none"), std::string::npos);
    EXPECT_NE(ModelRun({"--noise=1"}).error.find("takes no value"), std::string::npos);
}

} // namespace
} // namespace skarvel::simtest
