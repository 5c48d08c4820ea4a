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
    : options_(options), host_(host), execCommands_({{"show", "version"},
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
      configCommands_({{"hostname"},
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
    seed_ = options.seed ? *options.seed : std::random_device{}();
    random_.seed(seed_);
}

void SwitchModel::schedule(int delayMs, std::function<void()> action, Lasts lasts) {
    timers_.emplace(now_ + std::chrono::milliseconds(delayMs), Timer{std::move(action), lasts});
}

void SwitchModel::at(int delayMs, std::function<void()> action) {
    if (delayMs <= 0)
        action();
    else
        schedule(delayMs, std::move(action), Lasts::Stage);
}

void SwitchModel::cancelStageTimers() {
    std::erase_if(timers_, [](const auto &entry) { return entry.second.lasts == Lasts::Stage; });
}

void SwitchModel::cancelPowerTimers() {
    std::erase_if(timers_, [](const auto &entry) { return entry.second.lasts != Lasts::Operator; });
}

int SwitchModel::draw(int lo, int hi) {
    if (hi <= lo)
        return lo;
    return std::uniform_int_distribution<int>(lo, hi)(random_);
}

int SwitchModel::drawMs(MsRange range) {
    return draw(range.lo, range.hi);
}

void SwitchModel::start(TimePoint now) {
    now_ = now;
    host_.event("seed " + std::to_string(seed_));
    switch (options_.start) {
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
    now_ = now;
    for (char c : bytes) {
        // With --echo char the switch takes one byte per --echo-char-ms once it reads lines (and keeps the
        // order of what waits).
        const bool readsLines =
            stage_ != Stage::Off && stage_ != Stage::Booting && stage_ != Stage::Countdown;
        if (options_.echo == Echo::Char && (!slowIn_.empty() || readsLines)) {
            slowIn_ += c;
            continue;
        }
        handleByte(c);
    }
    if (!slowIn_.empty() && !slowPending_) {
        slowPending_ = true;
        schedule(options_.echoCharMs, [this] { takeSlowByte(); });
    }
}

void SwitchModel::takeSlowByte() {
    slowPending_ = false;
    if (slowIn_.empty())
        return;
    const char c = slowIn_.front();
    slowIn_.erase(0, 1);
    handleByte(c);
    if (!slowIn_.empty() && !slowPending_) {
        slowPending_ = true;
        schedule(options_.echoCharMs, [this] { takeSlowByte(); });
    }
}

void SwitchModel::operatorPowerCycle(TimePoint now) {
    advance(now);
    powerCycle("operator");
}

void SwitchModel::operatorSwap(TimePoint now) {
    advance(now);
    swap("operator");
}

void SwitchModel::advance(TimePoint now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto first = timers_.begin();
        // What a late timer schedules counts from when it actually ran (a power
        // cycle follows the success text the operator saw).
        now_ = std::max(now_, now);
        Timer timer = std::move(first->second);
        timers_.erase(first);
        timer.action();
    }
    now_ = std::max(now_, now);
}

std::optional<TimePoint> SwitchModel::nextDeadline() const {
    if (timers_.empty())
        return std::nullopt;
    return timers_.begin()->first;
}

std::string SwitchModel::takeOutput() {
    std::string out;
    out.swap(out_);
    tail_ += out;
    if (tail_.size() > kTailKept)
        tail_.erase(0, tail_.size() - kTailKept);
    return out;
}

std::string SwitchModel::biosVersion() const {
    if (biosUpgraded_ && options_.biosVersionAfter)
        return *options_.biosVersionAfter;
    return options_.biosVersion;
}

std::string SwitchModel::serial() const {
    return options_.serialOf(switchIndex_);
}

std::string SwitchModel::cliPrompt() const {
    switch (cliMode_) {
    case CliMode::Exec:
        return hostname_ + "#";
    case CliMode::Config:
        return hostname_ + "(config)#";
    case CliMode::Interface:
        return hostname_ + "(config-if)#";
    }
    return hostname_ + "#";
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
    queued_.clear();
    line_.clear();
    slowIn_.clear();
    slowPending_ = false;
    busy_ = false;
    lastWasCr_ = false;
    bootKeyT_ = false;
}

int SwitchModel::powerOn() {
    cancelPowerTimers();
    clearInput();
    benchEmpty_ = false;
    hostname_ = "Switch";
    cliMode_ = CliMode::Exec;
    stage_ = Stage::Booting;
    host_.event("power-on " + std::to_string(switchIndex_ + 1) + " " + serial());

    out_ += bootHead();
    int ms = options_.longBoot > 0 ? longBootText(0) : 0;
    at(ms, [this] { out_ += deviceTests() + "Switch BIOS version " + biosVersion() + kCrLf; });
    const std::string banner = kBanner;
    switch (options_.banner) {
    case Banner::Normal:
        at(ms, [this, banner] {
            stage_ = Stage::Countdown;
            out_ += banner + " 3";
        });
        break;
    case Banner::Twice:
        at(ms, [this, banner] {
            stage_ = Stage::Countdown;
            out_ += banner + kCrLf + banner + " 3";
        });
        break;
    case Banner::Split:
        // The BIOS reads the boot key from its first half on.
        at(ms, [this, banner] {
            stage_ = Stage::Countdown;
            out_ += banner.substr(0, kBannerCut);
        });
        ms += drawMs(options_.bannerSplitMs);
        at(ms, [this, banner] { out_ += banner.substr(kBannerCut) + " 3"; });
        break;
    }
    schedule(
        ms + options_.countdownMs, [this] { out_ += " 2"; }, Lasts::Stage);
    schedule(
        ms + 2 * options_.countdownMs, [this] { out_ += " 1"; }, Lasts::Stage);
    schedule(
        ms + 3 * options_.countdownMs, [this] { bootOs(); }, Lasts::Stage);
    scheduleRandomFaults();
    // A switch that answered and boots again (by itself, or power-cycled) is swapped once its banner is seen.
    if (macAnswered_ && !nextSwitchPending_)
        nextSwitch(ms + options_.nextSwitchMs);
    return ms;
}

std::string SwitchModel::bootHead() {
    std::string head;
    if (options_.noise)
        head += noise();
    head += "\r\n\r\nSkarvel SX-2400 switch (simulated)\r\n";
    head += serialLine();
    return head;
}

std::string SwitchModel::serialLine() {
    SerialStyle style = options_.serialStyle;
    if (style == SerialStyle::Vary)
        style = std::array{SerialStyle::Standard, SerialStyle::Shout,
                           SerialStyle::Tight}[static_cast<std::size_t>(draw(0, 2))];
    switch (style) {
    case SerialStyle::Standard:
    case SerialStyle::Vary:
        return "Serial number: " + serial() + kCrLf;
    case SerialStyle::Shout:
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
    std::string noise;
    const std::string last = tail_ + out_;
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
    std::string tests = "Memory test ... OK\r\n";
    if (options_.bootTests != BootTests::Off)
        tests += "POST ... OK\r\nPHY init OK\r\nFlash check ... OK\r\n";
    if (options_.bootTests == BootTests::Bare)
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
    for (int i = 0; log.size() < static_cast<std::size_t>(options_.longBoot); ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "[%5d.%06d] ", i / 40, (i * 24571) % 1000000);
        log += stamp;
        log += kLines[static_cast<std::size_t>(i) % std::size(kLines)];
        log += kCrLf;
    }
    int ms = fromMs;
    for (std::size_t from = 0; from < log.size(); from += kLongBootPiece) {
        ms += kLongBootPieceMs;
        schedule(
            ms, [this, piece = log.substr(from, kLongBootPiece)] { out_ += piece; }, Lasts::Stage);
    }
    return ms;
}

bool SwitchModel::faultAllowed() const {
    return !macAnswered_ || options_.faultsAfterAnswer;
}

bool SwitchModel::hasNextSwitch() const {
    return switchIndex_ + 1 < options_.switches;
}

// Each random fault hits a switch once, at a random instant within its window of a power-on; a power-on
// before that instant draws a new one.
void SwitchModel::scheduleRandomFaults() {
    if (options_.randomPowerCycleMs > 0 && !randomCycleDone_) {
        schedule(draw(0, options_.randomPowerCycleMs), [this] {
            if (randomCycleDone_ || !faultAllowed())
                return;
            randomCycleDone_ = true;
            powerCycle("random");
        });
    }
    if (options_.randomSwapMs > 0 && !swapDone_ && hasNextSwitch()) {
        schedule(draw(0, options_.randomSwapMs), [this] {
            if (swapDone_ || !faultAllowed())
                return;
            swapDone_ = true;
            swap("random");
        });
    }
    if (options_.randomDropMs > 0 && !dropDone_) {
        schedule(draw(0, options_.randomDropMs), [this] {
            if (dropDone_ || !faultAllowed() || (options_.dropCount > 0 && drops_ >= options_.dropCount))
                return;
            dropDone_ = true;
            ++drops_;
            dropPort();
        });
    }
}

void SwitchModel::powerCycle(const std::string &why) {
    if (benchEmpty_)
        return; // nothing on the bench to power-cycle
    host_.event(why.empty() ? "power-cycle" : "power-cycle " + why);
    const int off = drawMs(options_.powerOffMs);
    if (off == 0) {
        powerOn();
        return;
    }
    cancelPowerTimers();
    clearInput();
    stage_ = Stage::Off;
    schedule(off, [this] { powerOn(); });
}

// The technician takes the switch off the bench as it is, and the next one powers on --next-switch-ms later.
void SwitchModel::swap(const std::string &why) {
    if (benchEmpty_ || !hasNextSwitch() || nextSwitchPending_)
        return;
    host_.event("swap " + why);
    cancelPowerTimers();
    clearInput();
    stage_ = Stage::Off;
    benchEmpty_ = true;
    nextSwitch(options_.nextSwitchMs);
}

void SwitchModel::dropPort() {
    const int gone = drawMs(options_.dropMs);
    host_.dropPort(gone);
    DropWith with = options_.dropWith;
    if (with == DropWith::Vary)
        with = std::array{DropWith::None, DropWith::PowerCycle,
                          DropWith::Swap}[static_cast<std::size_t>(draw(0, 2))];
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
    cancelStageTimers();
    stage_ = Stage::Bios;
    line_.clear();
    host_.event("bios");
    out_ += "\r\n\r\n" + biosMenu() + kBiosPrompt;
}

void SwitchModel::bootOs() {
    cancelStageTimers();
    stage_ = Stage::Login;
    line_.clear();
    host_.event("login");
    out_ += "\r\n\r\nLoading switch OS ... OK\r\n"
            "Starting services ... OK\r\n"
            "\r\nUser Access Verification\r\n\r\nUsername: ";
}

void SwitchModel::enterCli() {
    stage_ = Stage::Cli;
    cliMode_ = CliMode::Exec;
    line_.clear();
    host_.event("cli");
    out_ += kCrLf + cliPrompt();
}

// ---- input ----------------------------------------------------------------

void SwitchModel::handleByte(char c) {
    if (stage_ == Stage::Off)
        return;
    if (c == kCtrlE || c == kCtrlR) {
        host_.event(c == kCtrlE ? "restart ctrl-e" : "restart ctrl-r");
        powerOn();
        return;
    }
    if (stage_ == Stage::Countdown) {
        countdownByte(c);
        return;
    }
    if (stage_ == Stage::Halted || stage_ == Stage::Booting)
        return;
    if (busy_) {
        queued_ += c;
        return;
    }
    lineByte(c);
}

void SwitchModel::countdownByte(char c) {
    // Ctrl+B, or the "T" CR LF that follows it from the terminal's boot-key reaction.
    if (c == kCtrlB) {
        lastWasCr_ = false;
        enterBios();
    } else if (c == 'T' || c == 't') {
        bootKeyT_ = true;
    } else if ((c == '\r' || c == '\n') && bootKeyT_) {
        bootKeyT_ = false;
        lastWasCr_ = (c == '\r');
        enterBios();
    } else {
        bootKeyT_ = false;
    }
}

void SwitchModel::lineByte(char c) {
    const bool echo = stage_ != Stage::Password && options_.echo != Echo::None;
    if (c == '\r' || c == '\n') {
        if (c == '\n' && lastWasCr_) { // CR LF is one line end
            lastWasCr_ = false;
            return;
        }
        lastWasCr_ = (c == '\r');
        if (options_.echo != Echo::None)
            out_ += kCrLf;
        std::string line;
        line.swap(line_);
        executeLine(line);
        return;
    }
    lastWasCr_ = false;
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x08 || byte == 0x7f) {
        if (line_.empty())
            return;
        while (!line_.empty() && (static_cast<unsigned char>(line_.back()) & 0xC0) == 0x80)
            line_.pop_back();
        if (!line_.empty())
            line_.pop_back();
        if (echo)
            out_ += "\b \b";
        return;
    }
    if (c == '\t') {
        if (stage_ == Stage::Cli)
            completeLine();
        return;
    }
    if (byte < 0x20)
        return; // other control bytes are not echoed
    line_ += c;
    if (echo)
        out_ += c;
}

void SwitchModel::executeLine(const std::string &line) {
    switch (stage_) {
    case Stage::Bios:
        biosCommand(line);
        break;
    case Stage::Login:
        stage_ = Stage::Password;
        out_ += "Password: ";
        break;
    case Stage::Password:
        enterCli();
        break;
    case Stage::Cli:
        if (cliMode_ == CliMode::Exec) {
            cliCommand(line);
        } else {
            configCommand(line);
        }
        break;
    case Stage::ReloadConfirm: {
        std::string answer = lowerCase(line);
        if (!answer.empty() && answer[0] == 'n') {
            stage_ = Stage::Cli;
            out_ += "Reload cancelled.\r\n" + cliPrompt();
        } else {
            out_ += "Reloading ...\r\n";
            host_.event("reload");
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
    busy_ = false;
    while (!busy_ && !queued_.empty() &&
           (stage_ == Stage::Bios || stage_ == Stage::Login || stage_ == Stage::Password ||
            stage_ == Stage::Cli || stage_ == Stage::ReloadConfirm)) {
        char c = queued_.front();
        queued_.erase(0, 1);
        lineByte(c);
    }
    if (stage_ != Stage::Bios && stage_ != Stage::Login && stage_ != Stage::Password &&
        stage_ != Stage::Cli && stage_ != Stage::ReloadConfirm)
        queued_.clear();
}

// ---- BIOS -----------------------------------------------------------------

void SwitchModel::biosCommand(const std::string &line) {
    const Words words = splitWords(line);
    if (words.empty()) {
        out_ += kBiosPrompt;
        return;
    }
    if (words[0] == "m" || words[0] == "M") {
        macCommand(words);
        return;
    }
    const std::string command = lowerCase(words[0]);
    if (command == "t") {
        // The boot-key reaction's "T" after Ctrl+B: already in the menu.
    } else if (command == "help" || command == "?") {
        out_ += biosMenu();
    } else if ((command == "setip" || command == "serverip") && words.size() == 2) {
        (command == "setip" ? localIp_ : serverIp_) = words[1];
        out_ += (command == "setip" ? "Local IP address set to " : "Server IP address set to ") + words[1] +
                kCrLf;
    } else if (command == "upgrade" && words.size() >= 2 &&
               (lowerCase(words[1]) == "bios" || lowerCase(words[1]) == "system" ||
                lowerCase(words[1]) == "os")) {
        const bool bios = lowerCase(words[1]) == "bios";
        upgrade(bios, words.size() >= 3 ? words[2] : (bios ? "bios.bin" : "system.img"));
        return;
    } else if (command == "boot") {
        bootOs();
        return;
    } else if (command == "reboot" || command == "reset") {
        host_.event("restart reboot");
        powerOn();
        return;
    } else {
        out_ += "Unknown command: " + line + kCrLf;
    }
    out_ += kBiosPrompt;
}

void SwitchModel::macCommand(const Words &words) {
    if (words.size() != 2) {
        out_ += std::string("Usage: m <mac address>\r\n") + kBiosPrompt;
        return;
    }
    const std::string &address = words[1];
    const auto colon = colonForm(address);
    if (!colon) {
        out_ += "Invalid MAC address: " + address + kCrLf + kBiosPrompt;
        return;
    }
    ++macAttempts_;
    if (options_.macFail != MacFail::Off && (!options_.macFailFirst || macAttempts_ == 1)) {
        // The write fails and nothing is stored; the operator may power-cycle the switch to try again.
        host_.event("mac-failed " + serial() + " " + address);
        deliver(failText(), [this] { out_ += kBiosPrompt; });
        if (options_.failPowerCycleMs > 0) {
            failPending_ = true;
            schedule(options_.failPowerCycleMs, [this] {
                if (std::exchange(failPending_, false))
                    powerCycle("after-fail");
            });
        }
        return;
    }
    failPending_ = false;
    mac_ = *colon;
    host_.macWritten(serial(), address);
    host_.event("mac " + serial() + " " + address);
    if (options_.macPowerLoss && !powerLossDone_) {
        // Stored, and the power goes before the switch prints anything.
        powerLossDone_ = true;
        powerCycle("power-loss");
        return;
    }
    if (options_.powerCycleAfterMacMs > 0 && !macCycleDone_) {
        // The switch loses power after it stored the address, before it could answer (a longer
        // --mac-reply-ms); a switch that has answered is off the bench and never power-cycled.
        schedule(options_.powerCycleAfterMacMs, [this] {
            if (macCycleDone_ || macAnswered_)
                return;
            macCycleDone_ = true;
            powerCycle("after-mac");
        });
    }
    std::string answer;
    switch (options_.macReply) {
    case MacReply::Colon:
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
        nextSwitch(options_.nextSwitchMs);
        return;
    }
    deliver(answer, [this] {
        if (options_.macReply == MacReply::OkHalt) {
            stage_ = Stage::Halted; // it waits to be powered off
        } else if (options_.selfRestartMs.isZero()) {
            out_ += kBiosPrompt;
        }
    });
}

std::string SwitchModel::failText() {
    MacFail fail = options_.macFail;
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
    const int replyMs = drawMs(options_.macReplyMs);
    const int promptMs = drawMs(options_.macPromptMs);
    if (replyMs == 0 && promptMs == 0 && !options_.replySplit) {
        out_ += answer;
        then();
        answered();
        return;
    }
    // A slow switch: the answer comes --mac-reply-ms after the command, its prompt --mac-prompt-ms after the
    // answer; input meanwhile waits. A power-on cancels both.
    std::vector<std::string> pieces{answer};
    if (options_.replySplit && answer.size() >= 2) {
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
    busy_ = true;
    schedule(replyMs, [this, pieces, promptMs, then] { deliverPiece(pieces, 0, promptMs, then); });
}

void SwitchModel::deliverPiece(const std::vector<std::string> &pieces, std::size_t i, int promptMs,
                               const std::function<void()> &then) {
    out_ += pieces[i];
    if (i + 1 < pieces.size()) {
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
    macAnswered_ = true;
    host_.event("answered " + serial());
    if (!options_.selfRestartMs.isZero()) {
        schedule(drawMs(options_.selfRestartMs), [this] {
            host_.event("restart self");
            powerOn();
        });
        return;
    }
    nextSwitch(options_.nextSwitchMs);
}

void SwitchModel::nextSwitch(int delayMs) {
    if (hasNextSwitch() && !nextSwitchPending_) {
        // The operator takes this switch off the bench and powers on the next one.
        nextSwitchPending_ = true;
        schedule(
            delayMs,
            [this] {
                nextSwitchPending_ = false;
                ++switchIndex_;
                biosUpgraded_ = false;
                mac_.clear();
                macAnswered_ = false;
                macCycleDone_ = false;
                randomCycleDone_ = false;
                swapDone_ = false;
                dropDone_ = false;
                powerLossDone_ = false;
                failPending_ = false;
                macAttempts_ = 0;
                host_.event("next-switch " + std::to_string(switchIndex_ + 1));
                powerOn();
            },
            Lasts::Operator);
    }
}

void SwitchModel::upgrade(bool bios, const std::string &file) {
    busy_ = true;
    out_ += "Loading " + file + " from " + serverIp_ + " to " + localIp_ + " ... OK\r\n";
    const std::string what = bios ? "BIOS" : "system";
    schedule(options_.progressMs, [this, what] { out_ += progressBurst("Erasing " + what, 10); });
    schedule(2 * options_.progressMs, [this, what] { out_ += progressBurst("Writing " + what, 2); });
    schedule(3 * options_.progressMs, [this, what] { out_ += progressBurst("Verifying " + what, 25); });
    schedule(4 * options_.progressMs, [this, bios] { finishUpgrade(bios); });
}

void SwitchModel::finishUpgrade(bool bios) {
    if (bios) {
        biosUpgraded_ = true;
        host_.event("bios-upgrade-done");
        out_ += "BIOS upgrade successfully done!\r\n";
        if (options_.biosDone == BiosDone::Power) {
            out_ += "Please TURN OFF the power and RESTART again.\r\n";
            stage_ = Stage::Halted;
            busy_ = false;
            queued_.clear();
            if (options_.powerCycleMs > 0) {
                schedule(options_.powerCycleMs, [this] { powerCycle(""); });
            }
            return;
        }
    } else {
        host_.event("os-upgrade-done");
        if (options_.osDone == OsDone::CtrlE) {
            out_ += "Ctrl+E to RESTART again.\r\n";
            stage_ = Stage::Halted;
            busy_ = false;
            queued_.clear();
            return;
        }
        out_ += "System upgrade OK,Please reboot device now\r\n";
    }
    out_ += kBiosPrompt;
    becomeIdle();
}

// ---- CLI ------------------------------------------------------------------

void SwitchModel::completeLine() {
    const CommandTable &table = cliMode_ == CliMode::Exec ? execCommands_ : configCommands_;
    const auto completion = table.complete(line_);
    if (!completion.append.empty()) {
        line_ += completion.append;
        out_ += completion.append;
    } else if (!completion.list.empty()) {
        out_ += kCrLf;
        for (std::size_t i = 0; i < completion.list.size(); ++i) {
            if (i > 0)
                out_ += "  ";
            out_ += completion.list[i];
        }
        out_ += kCrLf + cliPrompt() + line_;
    }
}

void SwitchModel::cliCommand(const std::string &line) {
    const Words words = splitWords(line);
    if (words.empty()) {
        out_ += cliPrompt();
        return;
    }
    const auto resolved = execCommands_.resolve(words);
    if (resolved.match == CommandTable::Match::Ambiguous) {
        out_ += "% Ambiguous command: \"" + line + "\"\r\n" + cliPrompt();
        return;
    }
    if (resolved.match == CommandTable::Match::Incomplete) {
        out_ += "% Incomplete command.\r\n" + cliPrompt();
        return;
    }
    if (resolved.match == CommandTable::Match::Unknown) {
        out_ += "% Unknown command: \"" + line + "\"\r\n" + cliPrompt();
        return;
    }
    const std::string command = joinWords(resolved.command);
    if (command == "show version") {
        out_ += "Skarvel SX-2400 switch (simulated)\r\n"
                "Software version: SkarvelOS 4.1.0\r\n"
                "BIOS version: " +
                biosVersion() + kCrLf + "Serial number: " + serial() + kCrLf +
                "Ports: 24 x gigabitethernet, 4 x 10G uplink\r\n";
    } else if (command == "show running-config") {
        out_ += "Building configuration...\r\n\r\n"
                "hostname " +
                hostname_ + kCrLf +
                "!\r\ninterface gigabitethernet 0/1\r\n no shutdown\r\n"
                "!\r\ninterface gigabitethernet 0/2\r\n no shutdown\r\n"
                "!\r\nend\r\n";
    } else if (command == "show interface") {
        for (int port = 1; port <= 2; ++port) {
            out_ += "GigabitEthernet0/" + std::to_string(port) +
                    " is up, line protocol is up\r\n"
                    "  Hardware is Gigabit Ethernet, MTU 1500 bytes\r\n"
                    "  Full-duplex, 1000Mb/s\r\n"
                    "  0 input errors, 0 CRC, 0 output errors\r\n";
        }
    } else if (command == "show interface brief") {
        out_ += "Interface        Status     Vlan  Duplex  Speed\r\n";
        for (int port = 1; port <= 8; ++port) {
            out_ += "Gi0/" + std::to_string(port) +
                    (port == 1 || port == 2 ? "             up         1     full    1000\r\n"
                                            : "             down       1     auto    auto\r\n");
        }
    } else if (command == "show clock") {
        const std::time_t t = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char text[64];
        std::strftime(text, sizeof text, "%H:%M:%S UTC %a %b %d %Y", &utc);
        out_ += std::string(text) + kCrLf;
    } else if (command == "show mac-address") {
        out_ += "System MAC address: " + (mac_.empty() ? std::string("not set") : mac_) + kCrLf;
    } else if (command == "configure terminal") {
        cliMode_ = CliMode::Config;
        out_ += "Enter configuration commands, one per line. End with 'end'.\r\n[OK]\r\n";
    } else if (command == "write memory") {
        out_ += "Building configuration...\r\n[OK]\r\n";
    } else if (command == "erase startup-config") {
        out_ += "Erasing startup configuration ... done\r\n[OK]\r\n";
    } else if (command == "reload") {
        stage_ = Stage::ReloadConfirm;
        out_ += "Proceed with reload? [confirm]";
        return;
    } else if (command == "exit") {
        stage_ = Stage::Login;
        host_.event("login");
        out_ += "\r\nUser Access Verification\r\n\r\nUsername: ";
        return;
    }
    out_ += cliPrompt();
}

void SwitchModel::configCommand(const std::string &line) {
    const Words words = splitWords(line);
    if (words.empty()) {
        out_ += cliPrompt();
        return;
    }
    // Every configuration line is accepted and acknowledged.
    const auto resolved = configCommands_.resolve(words, true);
    if (resolved.match == CommandTable::Match::Unique) {
        const std::string command = joinWords(resolved.command);
        if (command == "hostname" && words.size() >= 2) {
            hostname_ = words[1];
        } else if (command == "interface") {
            cliMode_ = CliMode::Interface;
        } else if (command == "exit") {
            cliMode_ = cliMode_ == CliMode::Interface ? CliMode::Config : CliMode::Exec;
        } else if (command == "end") {
            cliMode_ = CliMode::Exec;
        }
    }
    out_ += std::string("[OK]\r\n") + cliPrompt();
}

} // namespace skarvel::sim
