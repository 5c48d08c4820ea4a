// The power-on boot, the boot-key reaction and the login.
#include "sim_test_support.h"

namespace skarvel::simtest {
namespace {

std::int64_t firstSentAt(const Transcript &t, std::string_view text) {
    for (const auto &r : t.records) {
        if (r.kind == 'S' && r.data.find(text) != std::string::npos)
            return r.usec;
    }
    return -1;
}

TEST_F(SimFixture, PowerOnBootCountsDownAndLogsIn) {
    ASSERT_NO_FATAL_FAILURE(
        startSim({"--countdown-ms", "150", "--bios-version", "V1.3.0", "--serial", "BENCH-7"}));
    ASSERT_TRUE(m_term->waitFor("Username: ")) << m_term->tail();
    expectInOrder(m_term->received(),
                  {"Serial number: BENCH-7", "Memory test ... OK", "Switch BIOS version V1.3.0\r\n",
                   "BIOS BOOTING[Ctrl+B Enter BIOS]...", " 3", " 2", " 1", "Username: "});

    // One countdown digit per interval after power-on (timers never fire early;
    // a late first write must not count against the interval).
    ASSERT_TRUE(m_sim->waitForSent("Username: ", kWait)); // the record follows the write
    const Transcript t = m_sim->transcript();
    std::int64_t poweredOn = -1;
    for (const auto &r : t.records) {
        if (r.kind == 'E' && r.data.starts_with("power-on") && poweredOn < 0)
            poweredOn = r.usec;
    }
    ASSERT_GE(poweredOn, 0);
    constexpr std::int64_t step = 150'000;
    constexpr std::int64_t slack = 2'000; // the event is stamped just after the clock is read
    EXPECT_LT(firstSentAt(t, " 3") - poweredOn, step);
    EXPECT_GE(firstSentAt(t, " 2") - poweredOn, 1 * step - slack);
    EXPECT_GE(firstSentAt(t, " 1") - poweredOn, 2 * step - slack);
    EXPECT_GE(firstSentAt(t, "Username: ") - poweredOn, 3 * step - slack);

    // Any user and password are let in; the password is not echoed.
    ASSERT_TRUE(m_term->send("tech\r"));
    ASSERT_TRUE(m_term->waitFor("tech\r\nPassword: ")) << m_term->tail();
    const std::size_t beforePassword = m_term->mark();
    ASSERT_TRUE(m_term->send("s3cret\r\n"));
    ASSERT_TRUE(m_term->waitFor("Switch#", beforePassword)) << m_term->tail();
    EXPECT_EQ(m_term->since(beforePassword).find("s3cret"), std::string::npos);

    ASSERT_TRUE(m_term->send("show version\r"));
    ASSERT_TRUE(m_term->waitFor("BIOS version: V1.3.0", beforePassword)) << m_term->tail();
}

struct BootKeyCase {
    const char *name;
    const char *key;
};

// Cases print as their name, which keeps the test names stable.
void PrintTo(const BootKeyCase &c, std::ostream *os) {
    *os << c.name;
}

class BootKey : public SimFixture, public ::testing::WithParamInterface<BootKeyCase> {};

// The BIOS menu is reached by the boot key during the countdown, and the
// countdown then no longer boots the OS: an upgrade that runs past the end the
// countdown would have had finishes without a login prompt.
TEST_P(BootKey, EntersBiosMenuAndStopsTheCountdown) {
    ASSERT_NO_FATAL_FAILURE(
        startSim({"--countdown-ms", "300", "--progress-ms", "300", "--bios-done", "plain"}));
    ASSERT_TRUE(m_term->waitFor("BIOS BOOTING[Ctrl+B Enter BIOS]...")) << m_term->tail();
    const std::string key = GetParam().key;
    ASSERT_TRUE(m_term->send(key));

    // Once the whole key is processed, the last thing printed is the prompt.
    ASSERT_TRUE(m_sim->waitFor(
        [&](const Transcript &t) {
            const std::string sent = t.sent();
            return t.received() == key && sent.size() >= 7 && sent.ends_with(kBiosPrompt);
        },
        kWait))
        << m_sim->transcript().sent();
    EXPECT_TRUE(m_sim->transcript().sent().ends_with("Boot]: "));

    ASSERT_TRUE(m_term->send("upgrade bios bios.bin\r"));
    ASSERT_TRUE(m_term->waitFor("BIOS upgrade successfully done!")) << m_term->tail();
    EXPECT_EQ(m_term->received().find("Username: "), std::string::npos) << m_term->tail();
    EXPECT_FALSE(m_sim->transcript().hasEvent("login"));
}

INSTANTIATE_TEST_SUITE_P(Keys, BootKey,
                         ::testing::Values(BootKeyCase{"CtrlB", "\x02"},
                                           BootKeyCase{"CtrlBThenT", "\x02T\r\n"},
                                           BootKeyCase{"TCrLf", "T\r\n"}),
                         CaseName());

TEST_F(SimFixture, CtrlERestartsFromAnyStage) {
    ASSERT_NO_FATAL_FAILURE(startSim({"--start", "cli", "--countdown-ms", "5000"}));
    ASSERT_TRUE(m_term->waitFor("Switch#")) << m_term->tail();
    const std::size_t mark = m_term->mark();
    ASSERT_TRUE(m_term->send("show ver\x05"));
    ASSERT_TRUE(m_term->waitFor("BIOS BOOTING[Ctrl+B Enter BIOS]... 3", mark)) << m_term->tail();
    EXPECT_EQ(m_term->since(mark).find("Software version"), std::string::npos);
}

} // namespace
} // namespace skarvel::simtest
