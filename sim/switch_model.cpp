#include "switch_model.h"

#include <cctype>
#include <cstdio>
#include <ctime>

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

void SwitchModel::schedule(int delayMs, std::function<void()> action, bool survivesPowerOn) {
    timers_.emplace(now_ + std::chrono::milliseconds(delayMs), Timer{std::move(action), survivesPowerOn});
}

void SwitchModel::cancelDeviceTimers() {
    std::erase_if(timers_, [](const auto &entry) { return !entry.second.survivesPowerOn; });
}

void SwitchModel::start(TimePoint now) {
    now_ = now;
    if (options_.randomPowerCycleMs > 0)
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
    for (char c : bytes)
        handleByte(c);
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

void SwitchModel::powerOn() {
    cancelDeviceTimers();
    queued_.clear();
    line_.clear();
    busy_ = false;
    lastWasCr_ = false;
    bootKeyT_ = false;
    hostname_ = "Switch";
    cliMode_ = CliMode::Exec;
    stage_ = Stage::Countdown;
    host_.event("power-on " + std::to_string(switchIndex_ + 1) + " " + serial());

    out_ += "\r\n\r\nSkarvel SX-2400 switch (simulated)\r\n";
    out_ += "Serial number: " + serial() + kCrLf;
    out_ += "Memory test ... OK\r\n";
    out_ += "Switch BIOS version " + biosVersion() + kCrLf;
    out_ += "BIOS BOOTING[Ctrl+B Enter BIOS]... 3";
    schedule(options_.countdownMs, [this] { out_ += " 2"; });
    schedule(2 * options_.countdownMs, [this] { out_ += " 1"; });
    schedule(3 * options_.countdownMs, [this] { bootOs(); });
    if (options_.randomPowerCycleMs > 0 && !randomCycleDone_) {
        // Once per switch, at a random instant within --random-power-cycle-ms of a power-on, unless it has
        // answered its MAC command by then (a power-on before that instant draws a new one).
        std::uniform_int_distribution<int> instant(0, options_.randomPowerCycleMs);
        schedule(instant(random_), [this] {
            if (randomCycleDone_ || macAnswered_)
                return;
            randomCycleDone_ = true;
            host_.event("power-cycle random");
            powerOn();
        });
    }
}

void SwitchModel::enterBios() {
    cancelDeviceTimers();
    stage_ = Stage::Bios;
    line_.clear();
    host_.event("bios");
    out_ += "\r\n\r\n" + biosMenu() + kBiosPrompt;
}

void SwitchModel::bootOs() {
    cancelDeviceTimers();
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
    if (c == kCtrlE || c == kCtrlR) {
        host_.event(c == kCtrlE ? "restart ctrl-e" : "restart ctrl-r");
        powerOn();
        return;
    }
    if (stage_ == Stage::Countdown) {
        countdownByte(c);
        return;
    }
    if (stage_ == Stage::Halted)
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
    const bool echo = stage_ != Stage::Password;
    if (c == '\r' || c == '\n') {
        if (c == '\n' && lastWasCr_) { // CR LF is one line end
            lastWasCr_ = false;
            return;
        }
        lastWasCr_ = (c == '\r');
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
    case Stage::Countdown:
    case Stage::Halted:
        break;
    }
}

// After a running command ends: the prompt, then any input typed meanwhile.
void SwitchModel::becomeIdle() {
    busy_ = false;
    while (!busy_ && !queued_.empty() && stage_ != Stage::Halted && stage_ != Stage::Countdown) {
        char c = queued_.front();
        queued_.erase(0, 1);
        lineByte(c);
    }
    if (stage_ == Stage::Halted || stage_ == Stage::Countdown)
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
    mac_ = *colon;
    host_.macWritten(serial(), address);
    host_.event("mac " + serial() + " " + address);
    if (options_.powerCycleAfterMacMs > 0 && !macCycleDone_) {
        // The switch loses power after it stored the address, before it could answer (a longer
        // --mac-reply-ms); a switch that has answered is off the bench and never power-cycled.
        schedule(options_.powerCycleAfterMacMs, [this] {
            if (macCycleDone_ || macAnswered_)
                return;
            macCycleDone_ = true;
            host_.event("power-cycle after-mac");
            powerOn();
        });
    }
    std::string answer;
    switch (options_.macReply) {
    case MacReply::Colon:
        answer = *colon + kCrLf;
        break;
    case MacReply::Ok:
        answer = "OK\r\n";
        break;
    case MacReply::Both:
        answer = *colon + "\r\nOK\r\n";
        break;
    case MacReply::None:
        // Nothing at all, not even the prompt; the operator swaps the switch all the same.
        nextSwitch();
        return;
    }
    if (options_.macReplyMs == 0 && options_.macPromptMs == 0) {
        out_ += answer + kBiosPrompt;
        answered();
        return;
    }
    // A slow switch: the answer comes --mac-reply-ms after the address was stored, its prompt --mac-prompt-ms
    // after the answer; input meanwhile waits. A power-on cancels both.
    busy_ = true;
    schedule(options_.macReplyMs, [this, answer] {
        out_ += answer;
        schedule(options_.macPromptMs, [this] {
            out_ += kBiosPrompt;
            answered();
            becomeIdle();
        });
    });
}

// The switch answered its MAC command and shows its prompt again.
void SwitchModel::answered() {
    macAnswered_ = true;
    nextSwitch();
}

void SwitchModel::nextSwitch() {
    if (switchIndex_ + 1 < options_.switches && !nextSwitchPending_) {
        // The operator takes this switch off the bench and powers on the next one.
        nextSwitchPending_ = true;
        schedule(
            options_.nextSwitchMs,
            [this] {
                nextSwitchPending_ = false;
                ++switchIndex_;
                biosUpgraded_ = false;
                mac_.clear();
                macAnswered_ = false;
                macCycleDone_ = false;
                randomCycleDone_ = false;
                host_.event("next-switch " + std::to_string(switchIndex_ + 1));
                powerOn();
            },
            true);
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
                schedule(options_.powerCycleMs, [this] {
                    host_.event("power-cycle");
                    powerOn();
                });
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
