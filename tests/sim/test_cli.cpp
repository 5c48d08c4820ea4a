// The switch CLI: Tab completion and the sample configuration, factory-reset
// and timed-input scripts.
#include "sim_test_support.h"

#include <regex>

namespace skarvel::simtest {
namespace {

struct TabCase {
    const char *name;
    const char *typed;
    const char *shown;  // echo and completion as the terminal sees them
    const char *output; // what the completed command prints
};

// Cases print as their name, which keeps the test names stable.
void PrintTo(const TabCase &c, std::ostream *os) {
    *os << c.name;
}

class TabCompletion : public SimFixture, public ::testing::WithParamInterface<TabCase> {};

// The terminal's Tab completion sends the typed text, TAB TAB and CR.
TEST_P(TabCompletion, CompletesAndExecutes) {
    const TabCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "cli"}));
    ASSERT_TRUE(m_term->waitFor("Switch#")) << m_term->tail();
    const std::size_t mark = m_term->mark();
    // Two Tabs then CR is what the terminal sends: the first Tab completes, the second lists what
    // may follow and reprints the prompt with the line.
    ASSERT_TRUE(m_term->send(std::string(c.typed) + "\t\t\r"));
    ASSERT_TRUE(m_term->waitFor(c.output, mark)) << m_term->tail();
    const std::string shown = m_term->since(mark);
    // A position of 0 means nothing was printed between the mark and the expected echo; `shown`
    // need only be a prefix, so any later output is not checked here.
    EXPECT_EQ(shown.find(c.shown), 0u) << shown;
}

// For "e" each Tab lists both matches and reprints the line, so the list appears twice before CR
// reports the ambiguity; for "show " one Tab has nothing to complete and lists the next words, and
// CR then finds the command incomplete.
INSTANTIATE_TEST_SUITE_P(
    Commands, TabCompletion,
    ::testing::Values(
        TabCase{"UniqueWord", "sh ver", "sh version \r\n", "Software version: SkarvelOS"},
        TabCase{"ListsWhatMayFollow", "sh int", "sh interface \r\nbrief  <cr>\r\nSwitch#sh interface \r\n",
                "GigabitEthernet0/1 is up"},
        TabCase{"CompletesTheOnlyNextWord", "con", "configure terminal \r\n", "Switch(config)#"},
        TabCase{"AmbiguousWordListsTwice", "e", "e\r\nerase  exit\r\nSwitch#e\r\nerase  exit\r\nSwitch#e\r\n",
                "% Ambiguous command: \"e\""},
        TabCase{"NextWordsListed", "show ",
                "show \r\nclock  interface  mac-address  running-config  version\r\n", "% Incomplete"}),
    CaseName());

TEST_F(SimFixture, ConfigurationScriptIsAcknowledgedLineByLine) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "cli"}));
    ASSERT_TRUE(m_term->waitFor("Switch#")) << m_term->tail();
    const std::size_t mark = m_term->mark();
    ASSERT_NO_FATAL_FAILURE(sendScript("test.txt", false));
    // Waiting for the last command's acknowledgement and the renamed prompt makes sure the whole
    // script was processed before counting.
    ASSERT_TRUE(m_term->waitFor("write memory\r\nBuilding configuration...\r\n[OK]\r\nBench-SW#", mark))
        << m_term->tail();

    // Commands are counted from the script file itself, split the same way sendScript was told to
    // send it (second argument false), skipping empty chunks and lone newlines.
    std::size_t commands = 0;
    for (const auto &chunk : scriptChunks(readDataFile("test.txt"), false)) {
        if (chunk != "\n" && !chunk.empty())
            ++commands;
    }
    EXPECT_EQ(commands, 8u);
    // Each command gets exactly one "[OK]", so the count must match the commands in the script.
    EXPECT_EQ(countOf(m_term->since(mark), "[OK]"), commands) << m_term->since(mark);
    // The prompts track the mode: the hostname change shows as "Bench-SW", entering an interface
    // adds "-if", and leaving returns to config and then exec.
    expectInOrder(m_term->since(mark), {"Switch(config)#", "Bench-SW(config)#", "Bench-SW(config-if)#",
                                        "Bench-SW(config)#", "Bench-SW#"});
}

TEST_F(SimFixture, FactoryResetScriptErasesAndReloads) {
    // The long countdown keeps the reloaded switch in its boot countdown instead of reaching a
    // login.
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "cli", "--countdown-ms", "5000"}));
    ASSERT_TRUE(m_term->waitFor("Switch#")) << m_term->tail();
    ASSERT_NO_FATAL_FAILURE(sendScript("erase.txt", true));
    ASSERT_TRUE(m_term->waitFor("Memory test ... OK")) << m_term->tail();
    expectInOrder(m_term->received(), {"erase startup-config\r\n", "[OK]", "reload\r\n",
                                       "Proceed with reload? [confirm]", "Reloading", "Memory test ... OK"});
    EXPECT_TRUE(m_sim->transcript().hasEvent("reload"));
}

TEST_F(SimFixture, TimedInputScriptShowsClockAndPorts) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "cli"}));
    ASSERT_TRUE(m_term->waitFor("Switch#")) << m_term->tail();
    ASSERT_NO_FATAL_FAILURE(sendScript("dingshi.txt", false));
    ASSERT_TRUE(m_term->waitFor("Gi0/8")) << m_term->tail();
    // The clock line must be in HH:MM:SS UTC form, with each field in its range.
    EXPECT_TRUE(std::regex_search(m_term->received(),
                                  std::regex("show clock\r\n[0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC")))
        << m_term->received();
    expectInOrder(m_term->received(), {"show interface brief\r\n", "Interface", "Gi0/1", "up", "Gi0/8"});
}

} // namespace
} // namespace skarvel::simtest
