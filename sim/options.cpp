#include "options.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>

namespace skarvel::sim {

namespace {

std::optional<int> parseNonNegative(const std::string &text) {
    int value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || ptr != last || value < 0)
        return std::nullopt;
    return value;
}

std::vector<std::string> splitCommaList(const std::string &text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == ',') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

template <typename Enum>
bool pickChoice(const std::string &value, const std::map<std::string, Enum> &choices, Enum &out) {
    auto it = choices.find(value);
    if (it == choices.end())
        return false;
    out = it->second;
    return true;
}

} // namespace

std::string Options::serialOf(int index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < serials.size()) {
        return serials[static_cast<std::size_t>(index)];
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "SIM%04d", index + 1);
    return buf;
}

ParseResult parseOptions(const std::vector<std::string> &args) {
    ParseResult result;
    Options &o = result.options;
    bool switchesGiven = false;

    auto number = [&](const std::string &name, const std::string &value, int &out) {
        auto parsed = parseNonNegative(value);
        if (!parsed) {
            result.error = "option " + name + " needs a non-negative whole number, got '" + value + "'";
            return;
        }
        out = *parsed;
    };

    using Handler = std::function<void(const std::string &name, const std::string &value)>;
    const std::map<std::string, Handler> valued = {
        {"--dir", [&](auto &, auto &v) { o.dir = v; }},
        {"--link",
         [&](auto &n, auto &v) {
             if (v.empty() || v.find('/') != std::string::npos || v == "." || v == "..") {
                 result.error = "option " + n + " needs a plain file name, got '" + v + "'";
             }
             o.link = v;
         }},
        {"--bios-version", [&](auto &, auto &v) { o.biosVersion = v; }},
        {"--bios-version-after", [&](auto &, auto &v) { o.biosVersionAfter = v; }},
        {"--countdown-ms", [&](auto &n, auto &v) { number(n, v, o.countdownMs); }},
        {"--progress-ms", [&](auto &n, auto &v) { number(n, v, o.progressMs); }},
        {"--power-cycle-ms", [&](auto &n, auto &v) { number(n, v, o.powerCycleMs); }},
        {"--next-switch-ms", [&](auto &n, auto &v) { number(n, v, o.nextSwitchMs); }},
        {"--uart-gap-ms", [&](auto &n, auto &v) { number(n, v, o.uartGapMs); }},
        {"--mac-reply-ms", [&](auto &n, auto &v) { number(n, v, o.macReplyMs); }},
        {"--mac-prompt-ms", [&](auto &n, auto &v) { number(n, v, o.macPromptMs); }},
        {"--power-cycle-after-mac-ms", [&](auto &n, auto &v) { number(n, v, o.powerCycleAfterMacMs); }},
        {"--random-power-cycle-ms", [&](auto &n, auto &v) { number(n, v, o.randomPowerCycleMs); }},
        {"--seed",
         [&](auto &n, auto &v) {
             int seed = 0;
             number(n, v, seed);
             o.seed = static_cast<unsigned>(seed);
         }},
        {"--uart-fifo", [&](auto &n, auto &v) { number(n, v, o.uartFifo); }},
        {"--switches",
         [&](auto &n, auto &v) {
             number(n, v, o.switches);
             if (result.error.empty() && o.switches < 1)
                 result.error = "option --switches needs at least 1";
             switchesGiven = true;
         }},
        {"--bios-done",
         [&](auto &n, auto &v) {
             if (!pickChoice<BiosDone>(v, {{"power", BiosDone::Power}, {"plain", BiosDone::Plain}},
                                       o.biosDone))
                 result.error = "option " + n + " takes power|plain, got '" + v + "'";
         }},
        {"--os-done",
         [&](auto &n, auto &v) {
             if (!pickChoice<OsDone>(v, {{"reboot", OsDone::Reboot}, {"ctrle", OsDone::CtrlE}}, o.osDone))
                 result.error = "option " + n + " takes reboot|ctrle, got '" + v + "'";
         }},
        {"--mac-reply",
         [&](auto &n, auto &v) {
             if (!pickChoice<MacReply>(v,
                                       {{"colon", MacReply::Colon},
                                        {"ok", MacReply::Ok},
                                        {"both", MacReply::Both},
                                        {"none", MacReply::None}},
                                       o.macReply))
                 result.error = "option " + n + " takes colon|ok|both|none, got '" + v + "'";
         }},
        {"--mac-log", [&](auto &, auto &v) { o.macLog = v; }},
        {"--drop-after",
         [&](auto &n, auto &v) {
             if (v.empty() || v.find_first_of(" \t\r\n") != std::string::npos)
                 result.error = "option " + n + " needs an event name without blanks, got '" + v + "'";
             o.dropAfter = v;
         }},
        {"--drop-ms", [&](auto &n, auto &v) { number(n, v, o.dropMs); }},
        {"--serial", [&](auto &, auto &v) { o.serials = {v}; }},
        {"--serials",
         [&](auto &n, auto &v) {
             o.serials = splitCommaList(v);
             for (const auto &s : o.serials) {
                 if (s.empty() || s.find_first_of(" \t\r\n") != std::string::npos) {
                     result.error =
                         "option " + n + " needs a comma-separated list of serial numbers without blanks";
                 }
             }
         }},
        {"--transcript", [&](auto &, auto &v) { o.transcript = v; }},
        {"--ready-file", [&](auto &, auto &v) { o.readyFile = v; }},
        {"--start",
         [&](auto &n, auto &v) {
             if (!pickChoice<StartAt>(v,
                                      {{"power", StartAt::PowerOn},
                                       {"bios", StartAt::Bios},
                                       {"os", StartAt::Login},
                                       {"cli", StartAt::Cli}},
                                      o.start))
                 result.error = "option " + n + " takes power|bios|os|cli, got '" + v + "'";
         }},
    };

    for (std::size_t i = 0; i < args.size() && result.error.empty(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (name == "--keep-running" || name == "--boot-on-open") {
            if (inlineValue) {
                result.error = "option " + name + " takes no value";
                break;
            }
            (name == "--keep-running" ? o.keepRunning : o.bootOnOpen) = true;
            continue;
        }
        auto handler = valued.find(name);
        if (handler == valued.end()) {
            result.error = "unknown option '" + args[i] + "'";
            break;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            result.error = "option " + name + " needs a value";
            break;
        }
        handler->second(name, value);
    }

    if (result.error.empty() && !o.help && o.dir.empty()) {
        result.error = "missing --dir DIR (the program folder that receives the port link)";
    }
    if (result.error.empty() && !switchesGiven && o.serials.size() > 1) {
        o.switches = static_cast<int>(o.serials.size());
    }
    return result;
}

const char *usageText() {
    return "usage: skarvel-sim --dir DIR [options]\n"
           "  --link NAME                 link name in DIR (default COM1)\n"
           "  --bios-version TEXT         BIOS version shown at power-on (default V1.2.7)\n"
           "  --bios-version-after TEXT   BIOS version shown after a BIOS upgrade\n"
           "  --countdown-ms N            boot countdown step (default 1000)\n"
           "  --progress-ms N             pause between upgrade progress bursts (default 300)\n"
           "  --bios-done power|plain     end of the BIOS upgrade (default power)\n"
           "  --os-done reboot|ctrle      end of the OS upgrade (default reboot)\n"
           "  --power-cycle-ms N          power cycle N ms after a BIOS upgrade, 0 = never (default 3000)\n"
           "  --mac-reply colon|ok|both|none  answer to the MAC command (default colon)\n"
           "  --mac-log FILE              append 'MAC <serial> <address>' per MAC write\n"
           "  --serial SN | --serials A,B,C   serial numbers of the switches in order\n"
           "  --switches N                switches on the production line (default 1)\n"
           "  --next-switch-ms N          delay before the next switch boots (default 1000)\n"
           "  --mac-reply-ms N            answer the MAC command N ms after storing the address (default 0)\n"
           "  --mac-prompt-ms N           show the prompt N ms after that answer (default 0)\n"
           "  --power-cycle-after-mac-ms N  power-cycle each switch once, N ms after it stored its address,\n"
           "                              unless it has answered by then (default 0 = never)\n"
           "  --random-power-cycle-ms W   power-cycle each switch once at a random instant within W ms of a\n"
           "                              power-on, unless it has answered its MAC command (default 0 = "
           "never)\n"
           "  --seed N                    seed of those random instants (default: a fresh one)\n"
           "  --uart-gap-ms G             drop bytes closer than G ms to the last kept one (default 0)\n"
           "  --uart-fifo N               with --uart-gap-ms, the UART holds N bytes per gap (default 1)\n"
           "  --transcript FILE           record received and sent bytes\n"
           "  --ready-file FILE           write the slave device path to FILE when ready\n"
           "  --start power|bios|os|cli   where the first boot starts (default power)\n"
           "  --keep-running              do not exit when the terminal closes the port\n"
           "  --boot-on-open              start the first boot once a terminal opened the port\n"
           "  --drop-after EVENT          the port vanishes 200 ms after the first EVENT (e.g. "
           "bios-upgrade-done)\n"
           "  --drop-ms N                 with --drop-after, the port comes back N ms later; 0 = never\n";
}

} // namespace skarvel::sim
