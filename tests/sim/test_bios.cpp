// The upgrade procedures and the MAC command at the BIOS prompt.
#include "sim_test_support.h"

#include <algorithm>

namespace skarvel::simtest {
namespace {

// A progress flood is one 'S' record, that is one write, longer than 600 bytes that holds a '%'.
bool hasProgressBurst(const Transcript &t) {
    return std::any_of(t.records.begin(), t.records.end(), [](const TranscriptRecord &r) {
        return r.kind == 'S' && r.data.size() > 600 && r.data.find('%') != std::string::npos;
    });
}

// occurrence counts down only on matching events, so occurrence 2 skips the first match. Gives -1
// when there are fewer matches, and for occurrence 0 or less, which never reaches zero after the
// decrement.
std::int64_t eventAt(const Transcript &t, std::string_view prefix, int occurrence = 1) {
    for (const auto &r : t.records) {
        if (r.kind == 'E' && r.data.starts_with(prefix) && --occurrence == 0)
            return r.usec;
    }
    return -1;
}

// The fields are C strings so they go straight into the simulator's options; powerCycleMs is also
// parsed by stoll for the timing check.
struct BiosCase {
    const char *name;
    const char *biosDone;
    const char *powerCycleMs;
    // "\x12" is the Ctrl+R restart key; an empty key leaves the restart to the simulator's own
    // power cycle.
    const char *restartKey; // sent after the success text; empty: none
    bool splitAtLfOnly;
};

// Cases print as their name, which keeps the test names stable.
void PrintTo(const BiosCase &c, std::ostream *os) {
    *os << c.name;
}

class BiosUpgrade : public SimFixture, public ::testing::WithParamInterface<BiosCase> {};

// Each case starts at the BIOS prompt and sends BIOS.txt line by line. After the success text it
// checks how the switch ends: staying in the menu, power-cycling by itself, or restarting on
// Ctrl+R.
TEST_P(BiosUpgrade, ScriptUpgradesWithProgressFloodAndSuccessTexts) {
    const BiosCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios", "--progress-ms", "60", "--countdown-ms", "5000",
                                      "--bios-done", c.biosDone, "--power-cycle-ms", c.powerCycleMs,
                                      "--bios-version", "V1.2.7", "--bios-version-after", "V1.3.0"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    ASSERT_NO_FATAL_FAILURE(sendScript("BIOS.txt", c.splitAtLfOnly));

    const std::string success = "BIOS upgrade successfully done!\r\n";
    ASSERT_TRUE(m_term->waitFor(success)) << m_term->tail();
    // done is the offset just past the success text; later waits search from there, so the prompt
    // shown before the upgrade cannot satisfy them.
    const std::size_t done = m_term->received().find(success) + success.size();
    // Each piece is searched after the end of the previous one, so "100%" must follow an earlier
    // "%".
    expectInOrder(m_term->received(),
                  {"Local IP address set to 192.0.2.10", "Server IP address set to 192.0.2.1",
                   "Loading skarvel-bios.bin", "%", "100%", "BIOS upgrade successfully done!"});
    EXPECT_TRUE(hasProgressBurst(m_sim->transcript()));

    // In "plain" mode the prompt returns and a further setip still works, and no power-off request
    // is printed.
    if (std::string(c.biosDone) == "plain") {
        ASSERT_TRUE(m_term->waitFor(kBiosPrompt, done)) << m_term->tail();
        ASSERT_TRUE(m_term->send("setip 192.0.2.44\r"));
        ASSERT_TRUE(m_term->waitFor("Local IP address set to 192.0.2.44", done)) << m_term->tail();
        EXPECT_EQ(m_term->received().find("TURN OFF"), std::string::npos);
        return;
    }

    ASSERT_TRUE(m_term->waitFor("Please TURN OFF the power and RESTART again.\r\n", done)) << m_term->tail();
    if (*c.restartKey != '\0') {
        ASSERT_TRUE(m_term->send(c.restartKey));
    }
    // The switch that comes back shows its new BIOS version.
    ASSERT_TRUE(m_term->waitFor("Switch BIOS version V1.3.0", done)) << m_term->tail();
    const Transcript t = m_sim->transcript();
    const std::int64_t doneAt = eventAt(t, "bios-upgrade-done");
    // The first power-on event must come after bios-upgrade-done, so a run started with --start
    // bios may record no power-on before the upgrade.
    const std::int64_t restartAt = eventAt(t, "power-on", 1);
    ASSERT_GE(doneAt, 0);
    ASSERT_GT(restartAt, doneAt);
    if (*c.restartKey == '\0') {
        EXPECT_TRUE(t.hasEvent("power-cycle"));
        // Allows 5000 µs of slack: with "300" the restart must follow bios-upgrade-done by at
        // least 300 * 1000 - 5000 = 295000 µs.
        EXPECT_GE(restartAt - doneAt, std::stoll(c.powerCycleMs) * 1000 - 5000);
    } else {
        EXPECT_TRUE(t.hasEvent("restart ctrl-r"));
        EXPECT_FALSE(t.hasEvent("power-cycle"));
    }
}

// The Ctrl+R case uses a power-cycle time of "0" and the LF-only split, so the restart can only
// come from the key.
INSTANTIATE_TEST_SUITE_P(Endings, BiosUpgrade,
                         ::testing::Values(BiosCase{"PowerCycledByItself", "power", "300", "", false},
                                           BiosCase{"PowerCycledByCtrlR", "power", "0", "\x12", true},
                                           BiosCase{"PlainStaysInMenu", "plain", "300", "", true}),
                         CaseName());

struct OsCase {
    const char *name;
    const char *osDone;
};

// Cases print as their name, which keeps the test names stable.
void PrintTo(const OsCase &c, std::ostream *os) {
    *os << c.name;
}

class OsUpgrade : public SimFixture, public ::testing::WithParamInterface<OsCase> {};

TEST_P(OsUpgrade, ScriptUpgradesAndAsksForRestart) {
    // Only "ctrle" selects the Ctrl+E ending; any other osDone value expects the reboot text.
    const bool ctrlE = std::string(GetParam().osDone) == "ctrle";
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios", "--progress-ms", "60", "--countdown-ms", "5000",
                                      "--os-done", GetParam().osDone}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    ASSERT_NO_FATAL_FAILURE(sendScript("OS.txt", false));

    const std::string ending =
        ctrlE ? "Ctrl+E to RESTART again.\r\n" : "System upgrade OK,Please reboot device now\r\n";
    ASSERT_TRUE(m_term->waitFor(ending)) << m_term->tail();
    const std::size_t done = m_term->received().find(ending) + ending.size();
    expectInOrder(m_term->received(), {"Loading skarvel-os.img", "Writing system", "100%", ending});
    EXPECT_TRUE(hasProgressBurst(m_sim->transcript()));
    EXPECT_EQ(m_term->received().find(ctrlE ? "System upgrade OK" : "Ctrl+E to RESTART"), std::string::npos);

    if (!ctrlE) {
        ASSERT_TRUE(m_term->waitFor(kBiosPrompt, done)) << m_term->tail();
        return;
    }
    // Waiting for Ctrl+E, the switch ignores commands.
    ASSERT_TRUE(m_term->send("help\r"));
    // Makes sure "help\r" reached the simulator before Ctrl+E is sent, so a missing reply below
    // means the command was ignored, not merely not yet read.
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.received().ends_with("help\r"); }, kWait));
    ASSERT_TRUE(m_term->send("\x05"));
    ASSERT_TRUE(m_term->waitFor("Memory test ... OK", done)) << m_term->tail();
    // Everything after the ending up to the memory test must hold neither "help" nor "boot the
    // switch OS".
    const std::string between = m_term->since(done);
    EXPECT_EQ(between.find("help"), std::string::npos) << between;
    EXPECT_EQ(between.find("boot the switch OS"), std::string::npos) << between;
}

INSTANTIATE_TEST_SUITE_P(Endings, OsUpgrade,
                         ::testing::Values(OsCase{"RebootText", "reboot"}, OsCase{"CtrlEText", "ctrle"}),
                         CaseName());

// A log never written reads as an empty string, which the InvalidIsRefused case expects.
std::string readText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct MacCase {
    const char *name;
    const char *mode;
    const char *command;
    const char *reply; // everything printed between the command's line end and the next command
    const char *logged;
};

// Cases print as their name, which keeps the test names stable.
void PrintTo(const MacCase &c, std::ostream *os) {
    *os << c.name;
}

class MacCommand : public SimFixture, public ::testing::WithParamInterface<MacCase> {};

// The MAC command and a setip are sent back to back. The reply is the text between the echoed
// command line and the next "setip", and the log file must hold exactly the logged field.
TEST_P(MacCommand, RepliesAndRecordsTheAddress) {
    const MacCase &c = GetParam();
    const std::string log = m_dir.path() + "/mac.log";
    ASSERT_NO_FATAL_FAILURE(
        startSim({"--start", "bios", "--mac-reply", c.mode, "--mac-log", log, "--serial", "SW-1"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    const std::string command = std::string(c.command) + "\r\n";
    ASSERT_TRUE(m_term->send(command));
    ASSERT_TRUE(m_term->send("setip 192.0.2.5\r\n"));
    ASSERT_TRUE(m_term->waitFor("Local IP address set to 192.0.2.5\r\n")) << m_term->tail();

    const std::string &all = m_term->received();
    const std::size_t from = all.find(command);
    ASSERT_NE(from, std::string::npos) << all;
    const std::size_t to = all.find("setip", from);
    // For the Ok case, "OK\r\n[Skarvel-BIOS: Boot]: " lies between the echoed "m
    // 00:1a:2b:3c:4d:5e\r\n" and "setip", so this substring equals the case's reply.
    EXPECT_EQ(all.substr(from + command.size(), to - from - command.size()), c.reply);
    EXPECT_EQ(readText(log), c.logged);
}

// colon mode rewrites dashes as colons and keeps the letters' case. ok, both and none change only
// what is printed, and the log keeps the address as typed. A three-group address is refused and
// not logged.
INSTANTIATE_TEST_SUITE_P(
    Replies, MacCommand,
    ::testing::Values(MacCase{"Colon", "colon", "m 00-1a-2b-3c-4d-5e",
                              "00:1a:2b:3c:4d:5e\r\n[Skarvel-BIOS: Boot]: ", "MAC SW-1 00-1a-2b-3c-4d-5e\n"},
                      MacCase{"ColonKeepsUpperCase", "colon", "M 00-1A-2B-3C-4D-5E",
                              "00:1A:2B:3C:4D:5E\r\n[Skarvel-BIOS: Boot]: ", "MAC SW-1 00-1A-2B-3C-4D-5E\n"},
                      MacCase{"Ok", "ok", "m 00:1a:2b:3c:4d:5e",
                              "OK\r\n[Skarvel-BIOS: Boot]: ", "MAC SW-1 00:1a:2b:3c:4d:5e\n"},
                      MacCase{"Both", "both", "m 001a2b3c4d5e",
                              "00:1a:2b:3c:4d:5e\r\nOK\r\n[Skarvel-BIOS: Boot]: ", "MAC SW-1 001a2b3c4d5e\n"},
                      MacCase{"NoneIsSilent", "none", "m 00-1a-2b-3c-4d-5e", "",
                              "MAC SW-1 00-1a-2b-3c-4d-5e\n"},
                      MacCase{"InvalidIsRefused", "colon", "m 00-1a-2b",
                              "Invalid MAC address: 00-1a-2b\r\n[Skarvel-BIOS: Boot]: ", ""}),
    CaseName());

// A slow switch answers the MAC command late and shows its prompt later still, each in a write of its own;
// input that arrives meanwhile waits for the prompt.
TEST_F(SimFixture, SlowMacAnswerComesAfterItsDelaysAndThePromptAfterThat) {
    // The OK answer is due 200 ms after the address is stored, and the prompt 300 ms after that.
    ASSERT_NO_FATAL_FAILURE(startSim(
        {"--start", "bios", "--mac-reply", "ok", "--mac-reply-ms", "200", "--mac-prompt-ms", "300"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    const std::size_t mark = m_term->mark();
    // Both commands go in one write, so setip arrives while the answer is delayed; the expected
    // text has its echo only after the prompt.
    ASSERT_TRUE(m_term->send("m 00-1a-2b-3c-4d-5e\r\nsetip 192.0.2.5\r\n"));
    ASSERT_TRUE(m_term->waitFor("Local IP address set to 192.0.2.5", mark)) << m_term->tail();
    EXPECT_EQ(m_term->since(mark), "m 00-1a-2b-3c-4d-5e\r\nOK\r\n[Skarvel-BIOS: Boot]: setip 192.0.2.5\r\n"
                                   "Local IP address set to 192.0.2.5\r\n[Skarvel-BIOS: Boot]: ");
    // The transcript records a write just after it was made.
    ASSERT_TRUE(m_sim->waitFor(
        [](const Transcript &t) { return t.sent().find("Local IP address set to") != std::string::npos; },
        5s));
    // stored keeps the last "mac " event, ok the last "OK\r\n" write, and prompt the first prompt
    // write after ok.
    std::int64_t stored = -1, ok = -1, prompt = -1;
    for (const auto &r : m_sim->transcript().records) {
        if (r.kind == 'E' && r.data.starts_with("mac "))
            stored = r.usec;
        if (r.kind == 'S' && r.data == "OK\r\n")
            ok = r.usec;
        if (r.kind == 'S' && ok >= 0 && prompt < 0 && r.data.starts_with(kBiosPrompt))
            prompt = r.usec;
    }
    ASSERT_GE(stored, 0);
    ASSERT_GE(ok, 0);
    ASSERT_GE(prompt, 0);
    // 200 ms is 200000 µs, matching --mac-reply-ms; the next check matches --mac-prompt-ms, 300
    // ms.
    EXPECT_GE(ok - stored, 200000);
    EXPECT_GE(prompt - ok, 300000);
}

// A switch that loses power after storing its address and before answering boots again, and the address
// written again is answered.
TEST_F(SimFixture, PowerCycleAfterTheMacCommandComesBeforeTheAnswerOnce) {
    // A power cycle 100 ms after the address is stored falls before the 500 ms answer, so the
    // first command is stored but never answered.
    const std::string log = m_dir.path() + "/mac.log";
    ASSERT_NO_FATAL_FAILURE(
        startSim({"--countdown-ms", "2000", "--mac-reply", "ok", "--mac-reply-ms", "500",
                  "--power-cycle-after-mac-ms", "100", "--mac-log", log, "--serial", "SW-1"}));
    const char *banner = "BIOS BOOTING[Ctrl+B Enter BIOS]...";
    std::size_t mark = 0;
    // Each boot sends Ctrl+B at the banner, waits for the prompt, then sends the MAC command.
    // Advancing mark one past the banner's start makes the next pass find the next banner.
    for (int boot = 0; boot < 2; ++boot) {
        ASSERT_TRUE(m_term->waitFor(banner, mark)) << m_term->tail();
        mark = m_term->received().find(banner, mark) + 1;
        ASSERT_TRUE(m_term->send("\x02"));
        ASSERT_TRUE(m_term->waitFor(kBiosPrompt, mark)) << m_term->tail();
        mark = m_term->mark();
        ASSERT_TRUE(m_term->send("m 00-1a-2b-3c-4d-5e\r\n"));
    }
    // The address ends up logged twice but answered once, after the second boot.
    ASSERT_TRUE(m_term->waitFor("OK\r\n[Skarvel-BIOS: Boot]: ")) << m_term->tail();
    EXPECT_EQ(readText(log), "MAC SW-1 00-1a-2b-3c-4d-5e\nMAC SW-1 00-1a-2b-3c-4d-5e\n");
    EXPECT_EQ(countOf(m_term->received(), "OK\r\n[Skarvel-BIOS: Boot]: "), 1u);
    EXPECT_TRUE(m_sim->transcript().hasEvent("power-cycle after-mac"));
}

// Each switch is power-cycled once at a random instant of its work; the seed is recorded.
TEST_F(SimFixture, RandomPowerCycleHappensOncePerSwitch) {
    // With seed 7 the random power cycle falls within 300 ms of the switch's work, and the seed
    // appears as an event.
    ASSERT_NO_FATAL_FAILURE(
        startSim({"--countdown-ms", "3000", "--random-power-cycle-ms", "300", "--seed", "7"}));
    ASSERT_TRUE(m_sim->waitFor([](const Transcript &t) { return t.hasEvent("power-cycle random"); }, 5s));
    ASSERT_TRUE(m_term->waitFor("Serial number:", 0));
    // A further second with no answer to a MAC command: still the one power cycle.
    m_sim->waitFor([](const Transcript &) { return false; }, 1s);
    const auto events = m_sim->transcript().events();
    // Counts events equal to "power-cycle random" exactly, not by prefix.
    EXPECT_EQ(std::count(events.begin(), events.end(), "power-cycle random"), 1);
    EXPECT_TRUE(m_sim->transcript().hasEvent("seed 7"));
}

// A switch that echoes byte by byte: each byte of the command comes back in a write of its own.
TEST_F(SimFixture, CharacterEchoComesBackOneWritePerByte) {
    // --echo char makes the switch echo each input byte in its own write.
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "bios", "--mac-reply", "both", "--echo", "char"}));
    ASSERT_TRUE(m_term->waitFor(kBiosPrompt)) << m_term->tail();
    const std::size_t mark = m_term->mark();
    ASSERT_TRUE(m_term->send("m 00-1a-2b-3c-4d-5e\r\n"));
    ASSERT_TRUE(m_term->waitFor("OK\r\n[Skarvel-BIOS: Boot]: ", mark)) << m_term->tail();
    EXPECT_EQ(m_term->since(mark),
              "m 00-1a-2b-3c-4d-5e\r\n00:1a:2b:3c:4d:5e\r\nOK\r\n[Skarvel-BIOS: Boot]: ");
    ASSERT_TRUE(m_sim->waitForSent("OK\r\n", kWait));
    int single = 0;
    for (const auto &r : m_sim->transcript().records)
        single += r.kind == 'S' && r.data.size() == 1;
    EXPECT_GE(single, 19);
}

// On the production line every switch boots, is stopped in its BIOS and gets
// the next address of the sample list; the log tells which switch got which.
TEST_F(SimFixture, ProductionLineGivesEachSwitchOneAddress) {
    // Three switches come one after another, 100 ms apart, each with a 400 ms countdown in which
    // the BIOS can be entered.
    const std::string log = m_dir.path() + "/mac.log";
    ASSERT_NO_FATAL_FAILURE(startSim({"--serials", "A1,B2,C3", "--next-switch-ms", "100", "--countdown-ms",
                                      "400", "--mac-reply", "ok", "--mac-log", log}));
    const std::vector<std::string> serials = {"A1", "B2", "C3"};
    std::vector<std::string> addresses;
    std::istringstream list(readDataFile("MACautro.txt"));
    for (std::string line; std::getline(list, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Rows of the sample list: serial number, TAB, MAC address, TAB, model.
        const auto tab = line.find('\t');
        // Takes the 17 characters after the first TAB and keeps them only if they contain no TAB
        // and start with "00". A row "X\t00-1a-2b-3c-4d-5e\tY" gives "00-1a-2b-3c-4d-5e", while a
        // header row is rejected.
        const std::string address = tab == std::string::npos ? "" : line.substr(tab + 1, 17);
        if (address.size() == 17 && address.find('\t') == std::string::npos && address.rfind("00", 0) == 0)
            addresses.push_back(address);
    }
    ASSERT_GE(addresses.size(), serials.size()) << "MACautro.txt holds too few addresses";

    std::size_t mark = 0;
    std::string expectedLog;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        ASSERT_TRUE(m_term->waitFor("Serial number: " + serials[i], mark)) << m_term->tail();
        ASSERT_TRUE(m_term->waitFor("BIOS BOOTING[Ctrl+B Enter BIOS]...", mark)) << m_term->tail();
        // Sends Ctrl+B, then "T" and CR LF, in one write.
        ASSERT_TRUE(m_term->send("\x02T\r\n"));
        ASSERT_TRUE(m_term->waitFor(kBiosPrompt, mark)) << m_term->tail();
        // Moving mark forward makes each switch's waits ignore the output of the switches before
        // it.
        mark = m_term->mark();
        ASSERT_TRUE(m_term->send("m " + addresses[i] + "\r\n"));
        ASSERT_TRUE(m_term->waitFor("OK\r\n", mark)) << m_term->tail();
        mark = m_term->mark();
        expectedLog += "MAC " + serials[i] + " " + addresses[i] + "\n";
    }
    EXPECT_EQ(readText(log), expectedLog);
    const auto events = m_sim->transcript().events();
    // One power-on event for each of the three switches; the last is matched by its prefix
    // "power-on 3 C3".
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(), [](const auto &e) { return e.starts_with("power-on"); }),
        3);
    EXPECT_TRUE(m_sim->transcript().hasEvent("power-on 3 C3"));
}

} // namespace
} // namespace skarvel::simtest
