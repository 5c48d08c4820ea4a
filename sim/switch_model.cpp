/*
 * Models a production line of switches behind one console: power-on text with a countdown, a BIOS
 * menu whose "m" command stores a MAC address, an OS login, and a small CLI. All timing goes
 * through m_timers, a time-ordered set of actions that the runner fires through advance(). Each
 * timer carries a Lasts tag: a stage change drops Stage timers, and a power-on drops all but
 * Operator ones. Input arrives through receive(), is routed by m_stage, and waits in m_queued
 * while a command is busy. Output collects in m_out until takeOutput(). Every random choice comes
 * from one generator seeded once, and the seed is reported as an event.
 */
#include "switch_model.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace skarvel::sim {

namespace {

constexpr char kCtrlB = 0x02;
constexpr char kCtrlE = 0x05;
constexpr char kCtrlR = 0x12;
constexpr const char *kBiosPrompt = "[Skarvel-BIOS: Boot]: ";
constexpr const char *kCrLf = "\r\n";

bool isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

std::string lowerCase(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string joinWords(const Words &words) {
    std::string joined;
    for (const auto &w : words) {
        if (!joined.empty())
            joined += ' ';
        joined += w;
    }
    return joined;
}

// One burst of progress lines, written with a single write() by the runner.
std::string progressBurst(const std::string &label, int step) {
    // The bar shows pct/5 hashes through the %.*s precision on a 20-hash string. With step 25 the
    // burst has five lines, at 0, 25, 50, 75 and 100 percent, and 50% fills 10 of the 20 places.
    std::string burst;
    for (int pct = 0; pct <= 100; pct += step) {
        char line[96];
        const int filled = pct / 5;
        std::snprintf(line, sizeof line, "%-18s[%-20.*s] %3d%%\r\n", label.c_str(), filled,
                      "####################", pct);
        burst += line;
    }
    return burst;
}

constexpr const char *kBanner = "BIOS BOOTING[Ctrl+B Enter BIOS]...";
// Where --banner split cuts the banner: "BIOS BOOTING[Ctrl+B En" | "ter BIOS]...".
constexpr std::size_t kBannerCut = 22;
// With --long-boot, the boot log comes in pieces of this size this often (about 115200 baud).
constexpr std::size_t kLongBootPiece = 512;
constexpr int kLongBootPieceMs = 40;
// Bytes of earlier output kept for the noise of the next power-on.
constexpr std::size_t kTailKept = 64;

std::string upperCase(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Takes 17 characters with any non-hex separator between the pairs, or 12 bare hex digits, and
// keeps the digits' case. For example, "00-1A-2B-3C-4D-5E" gives "00:1A:2B:3C:4D:5E" and
// "001a2b3c4d5e" gives "00:1a:2b:3c:4d:5e". Any other length, or a hex separator, gives nullopt.
std::optional<std::string> colonForm(const std::string &address) {
    std::string groups[6];
    if (address.size() == 17) {
        for (std::size_t g = 0; g < 6; ++g) {
            const std::size_t at = g * 3;
            if (!isHex(address[at]) || !isHex(address[at + 1]))
                return std::nullopt;
            if (g < 5 && isHex(address[at + 2]))
                return std::nullopt;
            groups[g] = address.substr(at, 2);
        }
    } else if (address.size() == 12) {
        for (std::size_t g = 0; g < 6; ++g) {
            if (!isHex(address[2 * g]) || !isHex(address[2 * g + 1]))
                return std::nullopt;
            groups[g] = address.substr(2 * g, 2);
        }
    } else {
        return std::nullopt;
    }
    std::string colon = groups[0];
    for (std::size_t g = 1; g < 6; ++g)
        colon += ":" + groups[g];
    return colon;
}

SwitchModel::SwitchModel(const Options &options, SwitchHost &host)
    : m_options(options), m_host(host), m_execCommands({{"show", "version"},
                                                        {"show", "running-config"},
                                                        {"show", "interface"},
                                                        {"show", "interface", "brief"},
                                                        {"show", "clock"},
                                                        {"show", "mac-address"},
                                                        {"configure", "terminal"},
                                                        {"write", "memory"},
                                                        {"erase", "startup-config"},
                                                        {"reload"},
                                                        {"exit"}}),
      m_configCommands({{"hostname"},
                        {"interface"},
                        {"description"},
                        {"shutdown"},
                        {"no", "shutdown"},
                        {"vlan"},
                        {"ip", "address"},
                        {"speed"},
                        {"duplex"},
                        {"exit"},
                        {"end"}}) {
    // Without --seed a fresh seed is drawn; start() reports it in a "seed" event so the run's
    // draws can be repeated with --seed.
    m_seed = options.seed ? *options.seed : std::random_device{}();
    m_random.seed(m_seed);
}

void SwitchModel::schedule(int delayMs, std::function<void()> action, Lasts lasts) {
    // Due times count from m_now, the model's own clock, which the runner's advance(), receive()
    // and start() set.
    m_timers.emplace(m_now + std::chrono::milliseconds(delayMs), Timer{std::move(action), lasts});
}

void SwitchModel::at(int delayMs, std::function<void()> action) {
    // A zero or negative delay runs the action at once. This lets powerOn build its text the same
    // way with or without --long-boot, where ms starts at 0.
    if (delayMs <= 0)
        action();
    else
        schedule(delayMs, std::move(action), Lasts::Stage);
}

void SwitchModel::cancelStageTimers() {
    std::erase_if(m_timers, [](const auto &entry) { return entry.second.lasts == Lasts::Stage; });
}

void SwitchModel::cancelPowerTimers() {
    // Operator timers, used only for the swap to the next switch, survive a power-on, so a reboot
    // before the swap does not cancel it.
    std::erase_if(m_timers, [](const auto &entry) { return entry.second.lasts != Lasts::Operator; });
}

int SwitchModel::draw(int lo, int hi) {
    // Inclusive range. When hi <= lo, lo is returned without touching the generator, so a fixed
    // time such as {500, 500}, or an unset range, uses up no random draws.
    if (hi <= lo)
        return lo;
    return std::uniform_int_distribution<int>(lo, hi)(m_random);
}

int SwitchModel::drawMs(MsRange range) {
    return draw(range.lo, range.hi);
}

void SwitchModel::start(TimePoint now) {
    m_now = now;
    m_host.event("seed " + std::to_string(m_seed));
    switch (m_options.start) {
    case StartAt::PowerOn:
        powerOn();
        break;
    case StartAt::Bios:
        enterBios();
        break;
    case StartAt::Login:
        bootOs();
        break;
    case StartAt::Cli:
        enterCli();
        break;
    }
}

void SwitchModel::receive(std::string_view bytes, TimePoint now) {
    m_now = now;
    for (char c : bytes) {
        // With --echo char the switch takes one byte per --echo-char-ms once it reads lines (and keeps the
        // order of what waits).
        const bool readsLines =
            m_stage != Stage::Off && m_stage != Stage::Booting && m_stage != Stage::Countdown;
        // In Off, Booting and Countdown stages, bytes go straight to handleByte unless some are
        // already waiting. A boot key during the countdown is therefore not delayed.
        if (m_options.echo == Echo::Char && (!m_slowIn.empty() || readsLines)) {
            m_slowIn += c;
            continue;
        }
        handleByte(c);
    }
    // Only one drain timer chain runs at a time, guarded by m_slowPending. For example, ten bytes
    // at --echo-char-ms 15 are handled over about 150 ms.
    if (!m_slowIn.empty() && !m_slowPending) {
        m_slowPending = true;
        schedule(m_options.echoCharMs, [this] { takeSlowByte(); });
    }
}

void SwitchModel::takeSlowByte() {
    m_slowPending = false;
    // clearInput empties the queue and resets the flag, so a drain timer that still fires
    // afterwards finds nothing and stops.
    if (m_slowIn.empty())
        return;
    const char c = m_slowIn.front();
    m_slowIn.erase(0, 1);
    handleByte(c);
    if (!m_slowIn.empty() && !m_slowPending) {
        m_slowPending = true;
        schedule(m_options.echoCharMs, [this] { takeSlowByte(); });
    }
}

void SwitchModel::operatorPowerCycle(TimePoint now) {
    // Every timer already due runs first, so the operator's action lands after whatever the switch
    // would have printed by now.
    advance(now);
    powerCycle("operator");
}

void SwitchModel::operatorSwap(TimePoint now) {
    advance(now);
    swap("operator");
}

void SwitchModel::advance(TimePoint now) {
    // Due timers run one at a time in time order. An action that schedules a timer already due has
    // it run in this same call, and m_now never moves backwards.
    while (!m_timers.empty() && m_timers.begin()->first <= now) {
        auto first = m_timers.begin();
        // What a late timer schedules counts from when it actually ran (a power
        // cycle follows the success text the operator saw).
        m_now = std::max(m_now, now);
        Timer timer = std::move(first->second);
        m_timers.erase(first);
        timer.action();
    }
    m_now = std::max(m_now, now);
}

std::optional<TimePoint> SwitchModel::nextDeadline() const {
    if (m_timers.empty())
        return std::nullopt;
    return m_timers.begin()->first;
}

std::string SwitchModel::takeOutput() {
    std::string out;
    out.swap(m_out);
    // The last kTailKept bytes of output are kept for noise() at the next power-on.
    m_tail += out;
    if (m_tail.size() > kTailKept)
        m_tail.erase(0, m_tail.size() - kTailKept);
    return out;
}

std::string SwitchModel::biosVersion() const {
    // The after-upgrade version shows only once this switch's BIOS was upgraded; nextSwitch resets
    // that flag.
    if (m_biosUpgraded && m_options.biosVersionAfter)
        return *m_options.biosVersionAfter;
    return m_options.biosVersion;
}

std::string SwitchModel::serial() const {
    return m_options.serialOf(m_switchIndex);
}

std::string SwitchModel::cliPrompt() const {
    switch (m_cliMode) {
    case CliMode::Exec:
        return m_hostname + "#";
    case CliMode::Config:
        return m_hostname + "(config)#";
    case CliMode::Interface:
        return m_hostname + "(config-if)#";
    }
    return m_hostname + "#";
}

std::string SwitchModel::biosMenu() const {
    return std::string("Skarvel switch BIOS setup, version ") + biosVersion() + kCrLf +
           "  setip <address>          set the local IP address\r\n"
           "  serverip <address>       set the file server address\r\n"
           "  upgrade bios <file>      upgrade the BIOS\r\n"
           "  upgrade system <file>    upgrade the switch OS\r\n"
           "  m <mac address>          set the MAC address\r\n"
           "  boot                     boot the switch OS\r\n"
           "  reboot                   restart the switch\r\n"
           "\r\n";
}

// ---- power-on and stage changes -------------------------------------------

void SwitchModel::clearInput() {
    // Forgets typed, queued and slowed input and any busy command, as a switch losing power does.
    // powerOn, powerCycle and swap call it.
    m_queued.clear();
    m_line.clear();
    m_slowIn.clear();
    m_slowPending = false;
    m_busy = false;
    m_lastWasCr = false;
    m_bootKeyT = false;
}

// Returns the delay until the banner is complete. Everything after the head is scheduled from that
// delay, so the countdown always follows the full banner.
int SwitchModel::powerOn() {
    cancelPowerTimers();
    clearInput();
    m_benchEmpty = false;
    m_hostname = "Switch";
    m_cliMode = CliMode::Exec;
    m_stage = Stage::Booting;
    m_host.event("power-on " + std::to_string(m_switchIndex + 1) + " " + serial());

    // Example with --countdown-ms 1000, no --long-boot and the normal banner: the head, tests and
    // "... 3" appear at once, " 2" after 1000 ms, " 1" after 2000 ms, and the OS boots at 3000 ms
    // unless a boot key arrives first.
    m_out += bootHead();
    int ms = m_options.longBoot > 0 ? longBootText(0) : 0;
    at(ms, [this] { m_out += deviceTests() + "Switch BIOS version " + biosVersion() + kCrLf; });
    const std::string banner = kBanner;
    switch (m_options.banner) {
    case Banner::Normal:
        at(ms, [this, banner] {
            m_stage = Stage::Countdown;
            m_out += banner + " 3";
        });
        break;
    case Banner::Twice:
        at(ms, [this, banner] {
            m_stage = Stage::Countdown;
            m_out += banner + kCrLf + banner + " 3";
        });
        break;
    case Banner::Split:
        // The BIOS reads the boot key from its first half on.
        at(ms, [this, banner] {
            m_stage = Stage::Countdown;
            m_out += banner.substr(0, kBannerCut);
        });
        // With the split banner the second half arrives a drawn --banner-split-ms later, and the
        // countdown counts from then.
        ms += drawMs(m_options.bannerSplitMs);
        at(ms, [this, banner] { m_out += banner.substr(kBannerCut) + " 3"; });
        break;
    }
    schedule(
        ms + m_options.countdownMs, [this] { m_out += " 2"; }, Lasts::Stage);
    schedule(
        ms + 2 * m_options.countdownMs, [this] { m_out += " 1"; }, Lasts::Stage);
    schedule(
        ms + 3 * m_options.countdownMs, [this] { bootOs(); }, Lasts::Stage);
    // Drawn again at every power-on; each fault's own done flag keeps it to once per switch.
    scheduleRandomFaults();
    // A switch that answered and boots again (by itself, or power-cycled) is swapped once its banner is seen.
    if (m_macAnswered && !m_nextSwitchPending)
        nextSwitch(ms + m_options.nextSwitchMs);
    return ms;
}

std::string SwitchModel::bootHead() {
    std::string head;
    if (m_options.noise)
        head += noise();
    head += "\r\n\r\nSkarvel SX-2400 switch (simulated)\r\n";
    head += serialLine();
    return head;
}

std::string SwitchModel::serialLine() {
    SerialStyle style = m_options.serialStyle;
    // Drawn at every call, so each boot of the same switch may spell the serial line differently.
    if (style == SerialStyle::Vary)
        style = std::array{SerialStyle::Standard, SerialStyle::Shout,
                           SerialStyle::Tight}[static_cast<std::size_t>(draw(0, 2))];
    switch (style) {
    case SerialStyle::Standard:
    case SerialStyle::Vary:
        return "Serial number: " + serial() + kCrLf;
    case SerialStyle::Shout:
        // The label is shouted while the serial itself is lowercased.
        return "SERIAL NUMBER : " + lowerCase(serial()) + kCrLf;
    case SerialStyle::Tight:
        return "Serial Number:" + serial() + kCrLf;
    case SerialStyle::None:
        break;
    }
    return {};
}

// What a console shows while a switch powers on: a cut of what it printed last, and a few stray bytes.
std::string SwitchModel::noise() {
    // Takes a random piece from the last 40 bytes of earlier output (the kept tail plus output not
    // yet taken), then two to six stray bytes. For example, with 100 bytes of earlier output, the
    // piece starts at byte 60 to 99 and runs 1 to 100 - from bytes.
    std::string noise;
    const std::string last = m_tail + m_out;
    if (!last.empty()) {
        const std::size_t window = std::min<std::size_t>(last.size(), 40);
        const std::size_t from =
            last.size() - window + static_cast<std::size_t>(draw(0, static_cast<int>(window) - 1));
        const std::size_t length = static_cast<std::size_t>(draw(1, static_cast<int>(last.size() - from)));
        noise += last.substr(from, length);
    }
    static constexpr char kStray[] = {'\xff', '\x00', '@', '\xfe', '\x80', '#'};
    for (int i = draw(2, 6); i > 0; --i)
        noise += kStray[draw(0, static_cast<int>(sizeof kStray) - 1)];
    return noise;
}

std::string SwitchModel::deviceTests() const {
    // Off prints only the memory line; Lines adds three more; Bare also adds the fan test, with
    // its result on a line of its own.
    std::string tests = "Memory test ... OK\r\n";
    if (m_options.bootTests != BootTests::Off)
        tests += "POST ... OK\r\nPHY init OK\r\nFlash check ... OK\r\n";
    if (m_options.bootTests == BootTests::Bare)
        tests += "Fan test\r\nOK\r\n";
    return tests;
}

// A boot log of --long-boot bytes, in pieces as a console line carries it; returns when its last piece is
// out.
int SwitchModel::longBootText(int fromMs) {
    static constexpr const char *kLines[] = {
        "Booting Linux on physical CPU 0x0",
        "Linux version 4.14.76 (build@skarvel) (gcc version 8.3.0) #1 SMP PREEMPT",
        "CPU: ARMv7 Processor [410fc075] revision 5 (ARMv7), cr=10c5387d",
        "Memory: 1016MB = 1016MB total, 987MB available",
        "serial8250.0: ttyS0 at MMIO 0x18000300 (irq = 117, base_baud = 7812500) is a 16550",
        "nand: device found, Manufacturer ID: 0x2c, Chip ID: 0xda",
        "Scanning device for bad blocks",
        "pci 0000:00:1f.2: reg 0x10: [io  0x1f0-0x1f7]",
        "bcm-switch: probing ports, phy mode sgmii",
        "eth0: attached PHY driver [Generic PHY] (mii_bus:phy_addr=0:1e)",
        "usbcore: registered new interface driver hub",
        "i2c /dev entries driver",
        "VFS: Mounted root (squashfs filesystem) readonly on device 31:3.",
    };
    std::string log;
    // Whole lines are added until the log reaches at least --long-boot bytes, so it may run up to
    // one line longer.
    for (int i = 0; log.size() < static_cast<std::size_t>(m_options.longBoot); ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%5d.%06d] ", i / 40, (i * 24571) % 1000000);
        log += stamp;
        log += kLines[static_cast<std::size_t>(i) % std::size(kLines)];
        log += kCrLf;
    }
    // The log goes out in 512-byte pieces, one every 40 ms. For example, a 1100-byte log goes out
    // at 40, 80 and 120 ms, and 120 is returned.
    int ms = fromMs;
    for (std::size_t from = 0; from < log.size(); from += kLongBootPiece) {
        ms += kLongBootPieceMs;
        schedule(
            ms, [this, piece = log.substr(from, kLongBootPiece)] { m_out += piece; }, Lasts::Stage);
    }
    return ms;
}

bool SwitchModel::faultAllowed() const {
    return !m_macAnswered || m_options.faultsAfterAnswer;
}

bool SwitchModel::hasNextSwitch() const {
    // Indexes are 0-based. With --switches 3, switch indexes 2 has no next one, so random swaps
    // and swap() do nothing there.
    return m_switchIndex + 1 < m_options.switches;
}

// Each random fault hits a switch once, at a random instant within its window of a power-on; a power-on
// before that instant draws a new one.
void SwitchModel::scheduleRandomFaults() {
    if (m_options.randomPowerCycleMs > 0 && !m_randomCycleDone) {
        schedule(draw(0, m_options.randomPowerCycleMs), [this] {
            // Checked again when the timer fires, because the switch may have answered meanwhile
            // or the fault may already have happened.
            if (m_randomCycleDone || !faultAllowed())
                return;
            m_randomCycleDone = true;
            powerCycle("random");
        });
    }
    if (m_options.randomSwapMs > 0 && !m_swapDone && hasNextSwitch()) {
        schedule(draw(0, m_options.randomSwapMs), [this] {
            if (m_swapDone || !faultAllowed())
                return;
            m_swapDone = true;
            swap("random");
        });
    }
    if (m_options.randomDropMs > 0 && !m_dropDone) {
        schedule(draw(0, m_options.randomDropMs), [this] {
            // m_drops is never reset by nextSwitch, so --drop-count limits drops across the whole
            // line, not per switch.
            if (m_dropDone || !faultAllowed() || (m_options.dropCount > 0 && m_drops >= m_options.dropCount))
                return;
            m_dropDone = true;
            ++m_drops;
            dropPort();
        });
    }
}

void SwitchModel::powerCycle(const std::string &why) {
    // After a swap, nothing stands on the bench until the next switch's powerOn clears
    // m_benchEmpty.
    if (m_benchEmpty)
        return; // nothing on the bench to power-cycle
    m_host.event(why.empty() ? "power-cycle" : "power-cycle " + why);
    const int off = drawMs(m_options.powerOffMs);
    // An off time of 0 boots again at once; powerOn itself cancels the old timers.
    if (off == 0) {
        powerOn();
        return;
    }
    cancelPowerTimers();
    clearInput();
    // While Off, handleByte ignores every byte, including Ctrl+E.
    m_stage = Stage::Off;
    schedule(off, [this] { powerOn(); });
}

// The technician takes the switch off the bench as it is, and the next one powers on --next-switch-ms later.
void SwitchModel::swap(const std::string &why) {
    // Refused on the last switch, or when a swap to the next switch is already pending.
    if (m_benchEmpty || !hasNextSwitch() || m_nextSwitchPending)
        return;
    m_host.event("swap " + why);
    cancelPowerTimers();
    clearInput();
    m_stage = Stage::Off;
    m_benchEmpty = true;
    nextSwitch(m_options.nextSwitchMs);
}

void SwitchModel::dropPort() {
    const int gone = drawMs(m_options.dropMs);
    m_host.dropPort(gone);
    DropWith with = m_options.dropWith;
    if (with == DropWith::Vary)
        with = std::array{DropWith::None, DropWith::PowerCycle,
                          DropWith::Swap}[static_cast<std::size_t>(draw(0, 2))];
    // With a time away of 0 the port never comes back, and no fault is scheduled for it. Otherwise
    // the power cycle or swap lands at a random instant while the port is gone.
    if (with == DropWith::None || gone == 0)
        return;
    schedule(draw(0, gone), [this, with] {
        if (with == DropWith::PowerCycle)
            powerCycle("during-drop");
        else
            swap("during-drop");
    });
}

void SwitchModel::enterBios() {
    // Cancels the countdown's remaining digits and its scheduled OS boot.
    cancelStageTimers();
    m_stage = Stage::Bios;
    m_line.clear();
    m_host.event("bios");
    m_out += "\r\n\r\n" + biosMenu() + kBiosPrompt;
}

void SwitchModel::bootOs() {
    // Cancels leftover countdown timers when the OS boots early, as from the BIOS "boot" command.
    cancelStageTimers();
    m_stage = Stage::Login;
    m_line.clear();
    m_host.event("login");
    m_out += "\r\n\r\nLoading switch OS ... OK\r\n"
             "Starting services ... OK\r\n"
             "\r\nUser Access Verification\r\n\r\nUsername: ";
}

void SwitchModel::enterCli() {
    // Cancels no timers: it is reached from the password line or from --start cli at startup.
    m_stage = Stage::Cli;
    m_cliMode = CliMode::Exec;
    m_line.clear();
    m_host.event("cli");
    m_out += kCrLf + cliPrompt();
}

// ---- input ----------------------------------------------------------------

void SwitchModel::handleByte(char c) {
    if (m_stage == Stage::Off)
        return;
    // Ctrl+E and Ctrl+R restart from any stage but Off, including Halted; this is how --os-done
    // ctrl-e leaves its halt.
    if (c == kCtrlE || c == kCtrlR) {
        m_host.event(c == kCtrlE ? "restart ctrl-e" : "restart ctrl-r");
        powerOn();
        return;
    }
    if (m_stage == Stage::Countdown) {
        countdownByte(c);
        return;
    }
    // A halted or booting switch drops every other byte; nothing is queued for later.
    if (m_stage == Stage::Halted || m_stage == Stage::Booting)
        return;
    if (m_busy) {
        // While a command is busy, bytes wait here for becomeIdle() to replay them in order.
        m_queued += c;
        return;
    }
    lineByte(c);
}

void SwitchModel::countdownByte(char c) {
    // Ctrl+B, or the "T" CR LF that follows it from the terminal's boot-key reaction.
    if (c == kCtrlB) {
        // Ctrl+B enters the BIOS at once. The "T" CR LF the terminal may send after it then
        // reaches the BIOS prompt, where "t" is accepted as a no-op.
        m_lastWasCr = false;
        enterBios();
    } else if (c == 'T' || c == 't') {
        m_bootKeyT = true;
    } else if ((c == '\r' || c == '\n') && m_bootKeyT) {
        m_bootKeyT = false;
        // Remembering the CR lets lineByte drop the LF that follows, so the BIOS does not see a
        // second, empty line.
        m_lastWasCr = (c == '\r');
        enterBios();
    } else {
        m_bootKeyT = false;
    }
}

void SwitchModel::lineByte(char c) {
    const bool echo = m_stage != Stage::Password && m_options.echo != Echo::None;
    if (c == '\r' || c == '\n') {
        // A lone CR, a lone LF, or CR LF each end one line. LF followed by CR counts as two.
        if (c == '\n' && m_lastWasCr) { // CR LF is one line end
            m_lastWasCr = false;
            return;
        }
        m_lastWasCr = (c == '\r');
        // Line ends are echoed even at the password prompt; only --echo none silences them.
        if (m_options.echo != Echo::None)
            m_out += kCrLf;
        std::string line;
        line.swap(m_line);
        executeLine(line);
        return;
    }
    m_lastWasCr = false;
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x08 || byte == 0x7f) {
        if (m_line.empty())
            return;
        // Removes one UTF-8 character: first its continuation bytes (10xxxxxx), then its lead
        // byte. For example, "é" (C3 A9) pops A9 and then C3, and a single "\b \b" is echoed.
        while (!m_line.empty() && (static_cast<unsigned char>(m_line.back()) & 0xC0) == 0x80)
            m_line.pop_back();
        if (!m_line.empty())
            m_line.pop_back();
        if (echo)
            m_out += "\b \b";
        return;
    }
    if (c == '\t') {
        // Tab completes only in the CLI; elsewhere it is ignored.
        if (m_stage == Stage::Cli)
            completeLine();
        return;
    }
    // Bytes of 0x80 and above pass this test and are kept, so UTF-8 text reaches the line.
    if (byte < 0x20)
        return; // other control bytes are not echoed
    m_line += c;
    if (echo)
        m_out += c;
}

void SwitchModel::executeLine(const std::string &line) {
    switch (m_stage) {
    case Stage::Bios:
        biosCommand(line);
        break;
    case Stage::Login:
        // Any username is accepted; the password line that follows is not echoed, and any password
        // opens the CLI.
        m_stage = Stage::Password;
        m_out += "Password: ";
        break;
    case Stage::Password:
        enterCli();
        break;
    case Stage::Cli:
        if (m_cliMode == CliMode::Exec) {
            cliCommand(line);
        } else {
            configCommand(line);
        }
        break;
    case Stage::ReloadConfirm: {
        std::string answer = lowerCase(line);
        // Only an answer starting with n cancels. An empty line or anything else reloads, as a
        // [confirm] prompt does.
        if (!answer.empty() && answer[0] == 'n') {
            m_stage = Stage::Cli;
            m_out += "Reload cancelled.\r\n" + cliPrompt();
        } else {
            m_out += "Reloading ...\r\n";
            m_host.event("reload");
            powerOn();
        }
        break;
    }
    case Stage::Off:
    case Stage::Booting:
    case Stage::Countdown:
    case Stage::Halted:
        break;
    }
}

// After a running command ends: the prompt, then any input typed meanwhile.
void SwitchModel::becomeIdle() {
    m_busy = false;
    // Replay stops as soon as a replayed line starts another busy command, leaving the rest queued
    // for the next becomeIdle().
    while (!m_busy && !m_queued.empty() &&
           (m_stage == Stage::Bios || m_stage == Stage::Login || m_stage == Stage::Password ||
            m_stage == Stage::Cli || m_stage == Stage::ReloadConfirm)) {
        char c = m_queued.front();
        m_queued.erase(0, 1);
        lineByte(c);
    }
    // If the replayed input moved the switch into a stage that reads no lines, such as Halted
    // after a restart, what is left is dropped.
    if (m_stage != Stage::Bios && m_stage != Stage::Login && m_stage != Stage::Password &&
        m_stage != Stage::Cli && m_stage != Stage::ReloadConfirm)
        m_queued.clear();
}

// ---- BIOS -----------------------------------------------------------------

void SwitchModel::biosCommand(const std::string &line) {
    const Words words = splitWords(line);
    if (words.empty()) {
        m_out += kBiosPrompt;
        return;
    }
    // "m" is matched before lowercasing and only as m or M; the other commands ignore case.
    if (words[0] == "m" || words[0] == "M") {
        macCommand(words);
        return;
    }
    const std::string command = lowerCase(words[0]);
    if (command == "t") {
        // The boot-key reaction's "T" after Ctrl+B: already in the menu.
    } else if (command == "help" || command == "?") {
        m_out += biosMenu();
    } else if ((command == "setip" || command == "serverip") && words.size() == 2) {
        (command == "setip" ? m_localIp : m_serverIp) = words[1];
        m_out += (command == "setip" ? "Local IP address set to " : "Server IP address set to ") + words[1] +
                 kCrLf;
    } else if (command == "upgrade" && words.size() >= 2 &&
               (lowerCase(words[1]) == "bios" || lowerCase(words[1]) == "system" ||
                lowerCase(words[1]) == "os")) {
        const bool bios = lowerCase(words[1]) == "bios";
        // "os" is accepted as "system", and a missing file name gets a default. The prompt comes
        // from finishUpgrade, hence the return.
        upgrade(bios, words.size() >= 3 ? words[2] : (bios ? "bios.bin" : "system.img"));
        return;
    } else if (command == "boot") {
        bootOs();
        return;
    } else if (command == "reboot" || command == "reset") {
        m_host.event("restart reboot");
        powerOn();
        return;
    } else {
        m_out += "Unknown command: " + line + kCrLf;
    }
    m_out += kBiosPrompt;
}

void SwitchModel::macCommand(const Words &words) {
    if (words.size() != 2) {
        m_out += std::string("Usage: m <mac address>\r\n") + kBiosPrompt;
        return;
    }
    const std::string &address = words[1];
    const auto colon = colonForm(address);
    if (!colon) {
        m_out += "Invalid MAC address: " + address + kCrLf + kBiosPrompt;
        return;
    }
    // Counted only after the address parsed, so malformed addresses never use up the one failure
    // that --mac-fail-first allows per switch.
    ++m_macAttempts;
    if (m_options.macFail != MacFail::Off && (!m_options.macFailFirst || m_macAttempts == 1)) {
        // The write fails and nothing is stored; the operator may power-cycle the switch to try again.
        m_host.event("mac-failed " + serial() + " " + address);
        deliver(failText(), [this] { m_out += kBiosPrompt; });
        if (m_options.failPowerCycleMs > 0) {
            m_failPending = true;
            schedule(m_options.failPowerCycleMs, [this] {
                // A later successful m command clears m_failPending, so this pending power cycle
                // then does nothing; std::exchange reads and clears the flag in one step.
                if (std::exchange(m_failPending, false))
                    powerCycle("after-fail");
            });
        }
        return;
    }
    m_failPending = false;
    m_mac = *colon;
    // The address is logged as stored before any reply, so a switch that loses power or fails to
    // answer still appears in the MAC log.
    m_host.macWritten(serial(), address);
    m_host.event("mac " + serial() + " " + address);
    if (m_options.macPowerLoss && !m_powerLossDone) {
        // Stored, and the power goes before the switch prints anything.
        m_powerLossDone = true;
        powerCycle("power-loss");
        return;
    }
    if (m_options.powerCycleAfterMacMs > 0 && !m_macCycleDone) {
        // The switch loses power after it stored the address, before it could answer (a longer
        // --mac-reply-ms); a switch that has answered is off the bench and never power-cycled.
        schedule(m_options.powerCycleAfterMacMs, [this] {
            // This timer runs once per switch; m_macCycleDone is reset only by nextSwitch.
            if (m_macCycleDone || m_macAnswered)
                return;
            m_macCycleDone = true;
            powerCycle("after-mac");
        });
    }
    std::string answer;
    switch (m_options.macReply) {
    case MacReply::Colon:
        // Example for input "001a2b3c4d5e": Colon answers "00:1a:2b:3c:4d:5e", Both adds an "OK"
        // line, and Upper answers "MAC: 00:1A:2B:3C:4D:5E".
        answer = *colon + kCrLf;
        break;
    case MacReply::Ok:
    case MacReply::OkHalt:
        answer = "OK\r\n";
        break;
    case MacReply::Both:
        answer = *colon + "\r\nOK\r\n";
        break;
    case MacReply::Upper:
        answer = "MAC: " + upperCase(*colon) + kCrLf;
        break;
    case MacReply::None:
        // Nothing at all, not even the prompt; the operator swaps the switch all the same.
        nextSwitch(m_options.nextSwitchMs);
        return;
    }
    deliver(answer, [this] {
        // OkHalt prints no prompt and halts. With --self-restart-ms set, no prompt is printed
        // either, because answered() schedules the restart.
        if (m_options.macReply == MacReply::OkHalt) {
            m_stage = Stage::Halted; // it waits to be powered off
        } else if (m_options.selfRestartMs.isZero()) {
            m_out += kBiosPrompt;
        }
    });
}

std::string SwitchModel::failText() {
    MacFail fail = m_options.macFail;
    if (fail == MacFail::Vary)
        fail = std::array{MacFail::Eeprom, MacFail::Error,
                          MacFail::Chinese}[static_cast<std::size_t>(draw(0, 2))];
    switch (fail) {
    case MacFail::Eeprom:
        return "EEPROM unlock ... OK\r\nWrite MAC ... FAILED\r\n";
    case MacFail::Error:
        return "Error: invalid MAC address\r\n";
    default:
        return "\xe9\x94\x99\xe8\xaf\xaf\xef\xbc\x9a\xe5\x86\x99\xe5\x85\xa5\xe5\xa4\xb1\xe8\xb4\xa5\r\n"; // 错误：写入失败
    }
}

void SwitchModel::deliver(const std::string &answer, std::function<void()> then) {
    const int replyMs = drawMs(m_options.macReplyMs);
    const int promptMs = drawMs(m_options.macPromptMs);
    // Without delays or splitting, the answer, its follow-up and answered() all happen at once,
    // and m_busy is never set.
    if (replyMs == 0 && promptMs == 0 && !m_options.replySplit) {
        m_out += answer;
        then();
        answered();
        return;
    }
    // A slow switch: the answer comes --mac-reply-ms after the command, its prompt --mac-prompt-ms after the
    // answer; input meanwhile waits. A power-on cancels both.
    std::vector<std::string> pieces{answer};
    // Example: a 19-byte answer "00:1a:2b:3c:4d:5e\r\n" with three pieces and cuts drawn at 7 and
    // 15 becomes "00:1a:2", "b:3c:4d:" and "5e\r\n". Each cut lies beyond the last one, so no
    // piece is empty.
    if (m_options.replySplit && answer.size() >= 2) {
        pieces.clear();
        const int count = draw(2, 3);
        std::size_t from = 0;
        for (int i = 1; i < count && from + 1 < answer.size(); ++i) {
            const auto cut = static_cast<std::size_t>(
                draw(static_cast<int>(from) + 1, static_cast<int>(answer.size()) - 1));
            pieces.push_back(answer.substr(from, cut - from));
            from = cut;
        }
        pieces.push_back(answer.substr(from));
    }
    // Input typed while the answer is pending queues until becomeIdle() runs after the prompt.
    m_busy = true;
    // The pieces are captured by value, because the local vector is gone when the timer fires.
    schedule(replyMs, [this, pieces, promptMs, then] { deliverPiece(pieces, 0, promptMs, then); });
}

void SwitchModel::deliverPiece(const std::vector<std::string> &pieces, std::size_t i, int promptMs,
                               const std::function<void()> &then) {
    m_out += pieces[i];
    if (i + 1 < pieces.size()) {
        // Pieces follow each other 50 to 300 ms apart.
        schedule(draw(50, 300),
                 [this, pieces, i, promptMs, then] { deliverPiece(pieces, i + 1, promptMs, then); });
        return;
    }
    // The answer is on the line: the switch has answered, whatever happens before its prompt comes.
    answered();
    schedule(promptMs, [this, then] {
        then();
        becomeIdle();
    });
}

// The switch answered its MAC command: the operator swaps it (a switch that restarts by itself once it is
// back).
void SwitchModel::answered() {
    m_macAnswered = true;
    m_host.event("answered " + serial());
    if (!m_options.selfRestartMs.isZero()) {
        // With self-restart on, the swap waits: powerOn sees m_macAnswered and schedules
        // nextSwitch once the banner is out.
        schedule(drawMs(m_options.selfRestartMs), [this] {
            m_host.event("restart self");
            powerOn();
        });
        return;
    }
    nextSwitch(m_options.nextSwitchMs);
}

void SwitchModel::nextSwitch(int delayMs) {
    if (hasNextSwitch() && !m_nextSwitchPending) {
        // The operator takes this switch off the bench and powers on the next one.
        m_nextSwitchPending = true;
        // Marked Operator, so a power-on before the delay leaves the swap in place. Per-switch
        // state is reset here, but m_drops and the random stream carry on.
        schedule(
            delayMs,
            [this] {
                m_nextSwitchPending = false;
                ++m_switchIndex;
                m_biosUpgraded = false;
                m_mac.clear();
                m_macAnswered = false;
                m_macCycleDone = false;
                m_randomCycleDone = false;
                m_swapDone = false;
                m_dropDone = false;
                m_powerLossDone = false;
                m_failPending = false;
                m_macAttempts = 0;
                m_host.event("next-switch " + std::to_string(m_switchIndex + 1));
                powerOn();
            },
            Lasts::Operator);
    }
}

void SwitchModel::upgrade(bool bios, const std::string &file) {
    // Busy until finishUpgrade. Example with --progress-ms 300: erase at 300 ms, write at 600 ms
    // (51 lines at step 2), verify at 900 ms, finish at 1200 ms.
    m_busy = true;
    m_out += "Loading " + file + " from " + m_serverIp + " to " + m_localIp + " ... OK\r\n";
    const std::string what = bios ? "BIOS" : "system";
    schedule(m_options.progressMs, [this, what] { m_out += progressBurst("Erasing " + what, 10); });
    schedule(2 * m_options.progressMs, [this, what] { m_out += progressBurst("Writing " + what, 2); });
    schedule(3 * m_options.progressMs, [this, what] { m_out += progressBurst("Verifying " + what, 25); });
    schedule(4 * m_options.progressMs, [this, bios] { finishUpgrade(bios); });
}

void SwitchModel::finishUpgrade(bool bios) {
    if (bios) {
        m_biosUpgraded = true;
        m_host.event("bios-upgrade-done");
        m_out += "BIOS upgrade successfully done!\r\n";
        // With BIOS done set to power, the switch halts and drops queued input. Unless
        // --power-cycle-ms is 0, it power-cycles itself after that time, and the upgraded version
        // shows on the next boot.
        if (m_options.biosDone == BiosDone::Power) {
            m_out += "Please TURN OFF the power and RESTART again.\r\n";
            m_stage = Stage::Halted;
            m_busy = false;
            m_queued.clear();
            if (m_options.powerCycleMs > 0) {
                schedule(m_options.powerCycleMs, [this] { powerCycle(""); });
            }
            return;
        }
    } else {
        m_host.event("os-upgrade-done");
        // With OS done set to ctrl-e, the switch halts until Ctrl+E or Ctrl+R restarts it through
        // handleByte.
        if (m_options.osDone == OsDone::CtrlE) {
            m_out += "Ctrl+E to RESTART again.\r\n";
            m_stage = Stage::Halted;
            m_busy = false;
            m_queued.clear();
            return;
        }
        m_out += "System upgrade OK,Please reboot device now\r\n";
    }
    m_out += kBiosPrompt;
    becomeIdle();
}

// ---- CLI ------------------------------------------------------------------

void SwitchModel::completeLine() {
    const CommandTable &table = m_cliMode == CliMode::Exec ? m_execCommands : m_configCommands;
    const auto completion = table.complete(m_line);
    // A unique completion is added to the line and echoed. Several candidates are listed, then the
    // prompt and the line so far are redrawn.
    if (!completion.append.empty()) {
        m_line += completion.append;
        m_out += completion.append;
    } else if (!completion.list.empty()) {
        m_out += kCrLf;
        for (std::size_t i = 0; i < completion.list.size(); ++i) {
            if (i > 0)
                m_out += "  ";
            m_out += completion.list[i];
        }
        m_out += kCrLf + cliPrompt() + m_line;
    }
}

void SwitchModel::cliCommand(const std::string &line) {
    const Words words = splitWords(line);
    if (words.empty()) {
        m_out += cliPrompt();
        return;
    }
    const auto resolved = m_execCommands.resolve(words);
    // Only a resolved command reaches the checks below; ambiguous, incomplete and unknown input
    // each get their own message and a fresh prompt.
    if (resolved.match == CommandTable::Match::Ambiguous) {
        m_out += "% Ambiguous command: \"" + line + "\"\r\n" + cliPrompt();
        return;
    }
    if (resolved.match == CommandTable::Match::Incomplete) {
        m_out += "% Incomplete command.\r\n" + cliPrompt();
        return;
    }
    if (resolved.match == CommandTable::Match::Unknown) {
        m_out += "% Unknown command: \"" + line + "\"\r\n" + cliPrompt();
        return;
    }
    const std::string command = joinWords(resolved.command);
    if (command == "show version") {
        m_out += "Skarvel SX-2400 switch (simulated)\r\n"
                 "Software version: SkarvelOS 4.1.0\r\n"
                 "BIOS version: " +
                 biosVersion() + kCrLf + "Serial number: " + serial() + kCrLf +
                 "Ports: 24 x gigabitethernet, 4 x 10G uplink\r\n";
    } else if (command == "show running-config") {
        m_out += "Building configuration...\r\n\r\n"
                 "hostname " +
                 m_hostname + kCrLf +
                 "!\r\ninterface gigabitethernet 0/1\r\n no shutdown\r\n"
                 "!\r\ninterface gigabitethernet 0/2\r\n no shutdown\r\n"
                 "!\r\nend\r\n";
    } else if (command == "show interface") {
        for (int port = 1; port <= 2; ++port) {
            m_out += "GigabitEthernet0/" + std::to_string(port) +
                     " is up, line protocol is up\r\n"
                     "  Hardware is Gigabit Ethernet, MTU 1500 bytes\r\n"
                     "  Full-duplex, 1000Mb/s\r\n"
                     "  0 input errors, 0 CRC, 0 output errors\r\n";
        }
    } else if (command == "show interface brief") {
        m_out += "Interface        Status     Vlan  Duplex  Speed\r\n";
        for (int port = 1; port <= 8; ++port) {
            m_out += "Gi0/" + std::to_string(port) +
                     (port == 1 || port == 2 ? "             up         1     full    1000\r\n"
                                             : "             down       1     auto    auto\r\n");
        }
    } else if (command == "show clock") {
        // Uses the wall clock, not the model's clock, so this output differs between runs even
        // with the same seed.
        const std::time_t t = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[64];
        std::strftime(text, sizeof text, "%H:%M:%S UTC %a %b %d %Y", &utc);
        m_out += std::string(text) + kCrLf;
    } else if (command == "show mac-address") {
        m_out += "System MAC address: " + (m_mac.empty() ? std::string("not set") : m_mac) + kCrLf;
    } else if (command == "configure terminal") {
        m_cliMode = CliMode::Config;
        m_out += "Enter configuration commands, one per line. End with 'end'.\r\n[OK]\r\n";
    } else if (command == "write memory") {
        m_out += "Building configuration...\r\n[OK]\r\n";
    } else if (command == "erase startup-config") {
        m_out += "Erasing startup configuration ... done\r\n[OK]\r\n";
    } else if (command == "reload") {
        m_stage = Stage::ReloadConfirm;
        m_out += "Proceed with reload? [confirm]";
        // No prompt here: the next line is read as the answer to the reload question in
        // ReloadConfirm.
        return;
    } else if (command == "exit") {
        // Leaving the CLI goes back to the login prompt, not to the BIOS.
        m_stage = Stage::Login;
        m_host.event("login");
        m_out += "\r\nUser Access Verification\r\n\r\nUsername: ";
        return;
    }
    m_out += cliPrompt();
}

void SwitchModel::configCommand(const std::string &line) {
    const Words words = splitWords(line);
    if (words.empty()) {
        m_out += cliPrompt();
        return;
    }
    // Every configuration line is accepted and acknowledged.
    const auto resolved = m_configCommands.resolve(words, true);
    // Only a uniquely resolved command changes the hostname or the mode; every other line still
    // gets "[OK]".
    if (resolved.match == CommandTable::Match::Unique) {
        const std::string command = joinWords(resolved.command);
        if (command == "hostname" && words.size() >= 2) {
            m_hostname = words[1];
        } else if (command == "interface") {
            m_cliMode = CliMode::Interface;
        } else if (command == "exit") {
            // Exit steps back one level, from interface to config or from config to exec; "end"
            // always returns to exec.
            m_cliMode = m_cliMode == CliMode::Interface ? CliMode::Config : CliMode::Exec;
        } else if (command == "end") {
            m_cliMode = CliMode::Exec;
        }
    }
    m_out += std::string("[OK]\r\n") + cliPrompt();
}

} // namespace skarvel::sim
