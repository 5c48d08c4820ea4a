/*
 * Turns the simulator's argument list into an Options value, or into one error message that stops
 * parsing at the first bad argument. parseOptions maps each option name to a handler that checks
 * its value and stores it in the result. Numbers, millisecond ranges and fixed word choices share
 * the small parsers defined here, and every failure lands in the single error string of the
 * result. After the loop it requires a directory and takes the switch count from a serial list.
 * usageText holds the help text that main prints.
 */
#include "options.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <map>

namespace skarvel::sim {

namespace {

// Accepts only a whole decimal number that fills the text. "12ms" stops before the end and "-5" is
// negative, so both fail, and a value too large for int fails through the range error of
// from_chars.
std::optional<int> parseNonNegative(const std::string &text) {
    int value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || ptr != last || value < 0)
        return std::nullopt;
    return value;
}

// "N" or "A-B" with A <= B.
std::optional<MsRange> parseRange(const std::string &text) {
    // For example "300" gives 300-300 and "200-500" gives 200-500. "500-200", "-5" (empty low end)
    // and "1-2-3" all fail; in the last one the high end "2-3" does not parse fully.
    const auto dash = text.find('-');
    if (dash == std::string::npos) {
        const auto n = parseNonNegative(text);
        if (!n)
            return std::nullopt;
        return MsRange{*n, *n};
    }
    const auto lo = parseNonNegative(text.substr(0, dash));
    const auto hi = parseNonNegative(text.substr(dash + 1));
    if (!lo || !hi || *lo > *hi)
        return std::nullopt;
    return MsRange{*lo, *hi};
}

// Always returns at least one part. "" gives one empty string, and "A,,B" or "A," keeps the empty
// pieces, which the --serials handler then rejects.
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

// Exact, case-sensitive lookup; out is written only on a match, so on failure it keeps its earlier
// value.
template <typename Enum>
bool pickChoice(const std::string &value, const std::map<std::string, Enum> &choices, Enum &out) {
    auto it = choices.find(value);
    if (it == choices.end())
        return false;
    out = it->second;
    return true;
}

} // namespace

// Serials beyond the given list are made up from the one-based index, e.g. index 2 with one listed
// serial gives "SIM0003".
std::string Options::serialOf(int index) const {
    if (index >= 0 && static_cast<std::size_t>(index) < serials.size()) {
        return serials[static_cast<std::size_t>(index)];
    }
    char buf[32];
    // Negative indexes also end up here, e.g. -1 gives "SIM0000".
    std::snprintf(buf, sizeof buf, "SIM%04d", index + 1);
    return buf;
}

// Handlers run in argument order, so a repeated option keeps its last value, and --serial and
// --serials overwrite each other's list.
ParseResult parseOptions(const std::vector<std::string> &args) {
    ParseResult result;
    Options &o = result.options;
    // Lets the end of parsing know whether the switch count was set explicitly, so a serial list
    // does not override it.
    bool switchesGiven = false;

    // The three helpers below report failures only by setting result.error, and the main loop
    // checks it before each further argument; on failure the target field is left unchanged.
    auto number = [&](const std::string &name, const std::string &value, int &out) {
        auto parsed = parseNonNegative(value);
        if (!parsed) {
            result.error = "option " + name + " needs a non-negative whole number, got '" + value + "'";
            return;
        }
        out = *parsed;
    };

    // Parses through parseRange; the message states the N or A-B form and that A may not exceed B.
    auto range = [&](const std::string &name, const std::string &value, MsRange &out) {
        auto parsed = parseRange(value);
        if (!parsed) {
            result.error = "option " + name + " needs N or A-B (milliseconds, A <= B), got '" + value + "'";
            return;
        }
        out = *parsed;
    };
    // A templated lambda, so one body serves every enum. Its error lists the choices in the map's
    // sorted key order, e.g. --banner gives "normal|split|twice".
    auto choice = [&]<typename Enum>(const std::string &name, const std::string &value,
                                     const std::map<std::string, Enum> &choices, Enum &out) {
        if (pickChoice<Enum>(value, choices, out))
            return;
        std::string names;
        for (const auto &entry : choices)
            names += (names.empty() ? "" : "|") + entry.first;
        result.error = "option " + name + " takes " + names + ", got '" + value + "'";
    };

    using Handler = std::function<void(const std::string &name, const std::string &value)>;
    // Options that take a value, keyed by their full name; each handler receives the name for its
    // messages and the raw value.
    const std::map<std::string, Handler> valued = {
        {"--dir", [&](auto &, auto &v) { o.dir = v; }},
        {"--link",
         [&](auto &n, auto &v) {
             // Rejects names containing a slash and the directory entries "." and "..", so the
             // link stays a single entry inside --dir. The value is stored either way, but the
             // error ends parsing.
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
        {"--mac-reply-ms", [&](auto &n, auto &v) { range(n, v, o.macReplyMs); }},
        {"--mac-prompt-ms", [&](auto &n, auto &v) { range(n, v, o.macPromptMs); }},
        {"--self-restart-ms", [&](auto &n, auto &v) { range(n, v, o.selfRestartMs); }},
        {"--power-off-ms", [&](auto &n, auto &v) { range(n, v, o.powerOffMs); }},
        {"--banner-split-ms", [&](auto &n, auto &v) { range(n, v, o.bannerSplitMs); }},
        {"--fail-power-cycle-ms", [&](auto &n, auto &v) { number(n, v, o.failPowerCycleMs); }},
        {"--echo-char-ms", [&](auto &n, auto &v) { number(n, v, o.echoCharMs); }},
        {"--long-boot", [&](auto &n, auto &v) { number(n, v, o.longBoot); }},
        {"--random-swap-ms", [&](auto &n, auto &v) { number(n, v, o.randomSwapMs); }},
        {"--random-drop-ms", [&](auto &n, auto &v) { number(n, v, o.randomDropMs); }},
        {"--drop-count", [&](auto &n, auto &v) { number(n, v, o.dropCount); }},
        {"--serial-style",
         [&](auto &n, auto &v) {
             // Each call builds its own map of accepted words; the enum type is deduced from the
             // map and the target field.
             choice(n, v,
                    std::map<std::string, SerialStyle>{{"standard", SerialStyle::Standard},
                                                       {"shout", SerialStyle::Shout},
                                                       {"tight", SerialStyle::Tight},
                                                       {"vary", SerialStyle::Vary},
                                                       {"none", SerialStyle::None}},
                    o.serialStyle);
         }},
        {"--banner",
         [&](auto &n, auto &v) {
             choice(n, v,
                    std::map<std::string, Banner>{
                        {"normal", Banner::Normal}, {"twice", Banner::Twice}, {"split", Banner::Split}},
                    o.banner);
         }},
        {"--boot-tests",
         [&](auto &n, auto &v) {
             choice(n, v,
                    std::map<std::string, BootTests>{
                        {"off", BootTests::Off}, {"lines", BootTests::Lines}, {"bare", BootTests::Bare}},
                    o.bootTests);
         }},
        {"--echo",
         [&](auto &n, auto &v) {
             choice(n, v, std::map<std::string, Echo>{{"batch", Echo::Batch}, {"char", Echo::Char}, {"none", Echo::None}},
                    o.echo);
         }},
        {"--mac-fail",
         [&](auto &n, auto &v) {
             choice(n, v,
                    std::map<std::string, MacFail>{{"off", MacFail::Off},
                                                   {"eeprom", MacFail::Eeprom},
                                                   {"error", MacFail::Error},
                                                   {"chinese", MacFail::Chinese},
                                                   {"vary", MacFail::Vary}},
                    o.macFail);
         }},
        {"--drop-with",
         [&](auto &n, auto &v) {
             choice(n, v,
                    std::map<std::string, DropWith>{{"none", DropWith::None},
                                                    {"power-cycle", DropWith::PowerCycle},
                                                    {"swap", DropWith::Swap},
                                                    {"vary", DropWith::Vary}},
                    o.dropWith);
         }},
        {"--power-cycle-after-mac-ms", [&](auto &n, auto &v) { number(n, v, o.powerCycleAfterMacMs); }},
        {"--random-power-cycle-ms", [&](auto &n, auto &v) { number(n, v, o.randomPowerCycleMs); }},
        {"--seed",
         [&](auto &n, auto &v) {
             // The value goes through the int parser and is then converted, so seeds above the int
             // range are refused.
             int seed = 0;
             number(n, v, seed);
             o.seed = static_cast<unsigned>(seed);
         }},
        {"--uart-fifo", [&](auto &n, auto &v) { number(n, v, o.uartFifo); }},
        {"--switches",
         [&](auto &n, auto &v) {
             number(n, v, o.switches);
             // Checked only when the number itself parsed, so a bad value keeps its own message;
             // zero is refused here.
             if (result.error.empty() && o.switches < 1)
                 result.error = "option --switches needs at least 1";
             // Set even when the value failed; in that case the error ends parsing before the flag
             // is read.
             switchesGiven = true;
         }},
        {"--bios-done",
         [&](auto &n, auto &v) {
             // These options call pickChoice directly and spell out the accepted words in a fixed
             // message.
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
                                        {"none", MacReply::None},
                                        {"upper", MacReply::Upper},
                                        {"ok-halt", MacReply::OkHalt}},
                                       o.macReply))
                 result.error = "option " + n + " takes colon|ok|both|none|upper|ok-halt, got '" + v + "'";
         }},
        {"--mac-log", [&](auto &, auto &v) { o.macLog = v; }},
        {"--drop-after",
         [&](auto &n, auto &v) {
             if (v.empty() || v.find_first_of(" \t\r\n") != std::string::npos)
                 result.error = "option " + n + " needs an event name without blanks, got '" + v + "'";
             o.dropAfter = v;
         }},
        {"--drop-ms", [&](auto &n, auto &v) { range(n, v, o.dropMs); }},
        {"--serial", [&](auto &, auto &v) { o.serials = {v}; }},
        {"--serials",
         [&](auto &n, auto &v) {
             // The whole list is split first and then checked, so one empty entry or one entry
             // with blanks anywhere fails the option.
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
             // The word "os" selects StartAt::Login.
             if (!pickChoice<StartAt>(v,
                                      {{"power", StartAt::PowerOn},
                                       {"bios", StartAt::Bios},
                                       {"os", StartAt::Login},
                                       {"cli", StartAt::Cli}},
                                      o.start))
                 result.error = "option " + n + " takes power|bios|os|cli, got '" + v + "'";
         }},
    };

    // Stops at the first error, whether a handler or the loop itself set it.
    for (std::size_t i = 0; i < args.size() && result.error.empty(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only arguments that start with "--" can carry an inline value, split at the first '='.
        // "--seed=7" becomes the name "--seed" with value "7", while "-h=1" stays whole and is
        // reported as unknown.
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // Checked after the split, so "--help=x" also sets help and ignores x. Help does not stop
        // the loop, so later bad arguments still produce an error.
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        // Flags take no value: "--noise=1" is an error rather than being read as true.
        const std::map<std::string, bool *> flags = {{"--keep-running", &o.keepRunning},
                                                     {"--boot-on-open", &o.bootOnOpen},
                                                     {"--reply-split", &o.replySplit},
                                                     {"--mac-fail-first", &o.macFailFirst},
                                                     {"--mac-power-loss", &o.macPowerLoss},
                                                     {"--noise", &o.noise},
                                                     {"--faults-after-answer", &o.faultsAfterAnswer}};
        if (auto flag = flags.find(name); flag != flags.end()) {
            if (inlineValue) {
                result.error = "option " + name + " takes no value";
                break;
            }
            *flag->second = true;
            continue;
        }
        // Unknown names are reported with the whole argument as typed, inline value included, e.g.
        // '--sed=3'.
        auto handler = valued.find(name);
        if (handler == valued.end()) {
            result.error = "unknown option '" + args[i] + "'";
            break;
        }
        // Without an inline value, the next argument is taken as it is, even when it starts with
        // "--", and the index moves past it.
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

    // The directory is required unless help was asked for; an earlier error takes precedence over
    // this one.
    if (result.error.empty() && !o.help && o.dir.empty()) {
        result.error = "missing --dir DIR (the program folder that receives the port link)";
    }
    // With "--serials A,B,C" and no --switches, the line gets three switches; a single serial
    // leaves the count as it was.
    if (result.error.empty() && !switchesGiven && o.serials.size() > 1) {
        o.switches = static_cast<int>(o.serials.size());
    }
    return result;
}

// One literal built from adjacent strings. main prints it after an error message, or alone for
// --help.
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
           "  --mac-reply colon|ok|both|none|upper|ok-halt  answer to the MAC command (default colon)\n"
           "  --mac-log FILE              append 'MAC <serial> <address>' per MAC write\n"
           "  --serial SN | --serials A,B,C   serial numbers of the switches in order\n"
           "  --switches N                switches on the production line (default 1)\n"
           "  --next-switch-ms N          delay before the next switch boots (default 1000)\n"
           "  --mac-reply-ms N|A-B        answer the MAC command N ms after storing the address (default 0)\n"
           "  --mac-prompt-ms N|A-B       show the prompt N ms after that answer (default 0)\n"
           "  --reply-split               the answer comes in two or three writes 50-300 ms apart\n"
           "  --self-restart-ms N|A-B     after its answer the switch restarts by itself N ms later (default "
           "0 =\n"
           "                              never)\n"
           "  --mac-fail eeprom|error|chinese|vary|off  the MAC command fails (default off)\n"
           "  --mac-fail-first            only a switch's first MAC command fails\n"
           "  --fail-power-cycle-ms N     the operator power-cycles a switch N ms after it failed (default 0 "
           "=\n"
           "                              never)\n"
           "  --mac-power-loss            each switch loses power once, right after storing its address\n"
           "  --power-off-ms N|A-B        a power-cycled switch stays off N ms before it boots (default 0)\n"
           "  --echo batch|char|none      echo of input: as it is taken, one byte per --echo-char-ms, or "
           "none\n"
           "  --echo-char-ms N            with --echo char, ms per byte (default 15)\n"
           "  --serial-style standard|shout|tight|vary|none  how the boot text spells the serial number\n"
           "  --banner normal|twice|split the boot banner once, twice, or split across two writes\n"
           "  --banner-split-ms N|A-B     with --banner split, the gap between its halves (default "
           "500-1000)\n"
           "  --boot-tests off|lines|bare device tests answering OK in the boot text (bare: an OK line "
           "alone)\n"
           "  --noise                     random bytes and a cut of the last output at each power-on\n"
           "  --long-boot N               N bytes of boot log before the banner (default 0)\n"
           "  --power-cycle-after-mac-ms N  power-cycle each switch once, N ms after it stored its address,\n"
           "                              unless it has answered by then (default 0 = never)\n"
           "  --random-power-cycle-ms W   power-cycle each switch once at a random instant within W ms of a\n"
           "                              power-on, unless it has answered its MAC command (default 0 = "
           "never)\n"
           "  --random-swap-ms W          swap each switch for the next once at a random instant within W "
           "ms\n"
           "                              of a power-on, unless it has answered (default 0 = never)\n"
           "  --random-drop-ms W          the port vanishes once per switch at a random instant within W ms "
           "of\n"
           "                              a power-on, unless it has answered (default 0 = never); back "
           "after\n"
           "                              --drop-ms\n"
           "  --drop-with none|power-cycle|swap|vary  what happens to the switch while its port is gone\n"
           "  --drop-count N              random drops at most (default 0 = no limit)\n"
           "  --faults-after-answer       random faults may also land after the answer, until the swap\n"
           "  --seed N                    seed of the random instants and choices (default: a fresh one)\n"
           "  --uart-gap-ms G             drop bytes closer than G ms to the last kept one (default 0)\n"
           "  --uart-fifo N               with --uart-gap-ms, the UART holds N bytes per gap (default 1)\n"
           "  --transcript FILE           record received and sent bytes\n"
           "  --ready-file FILE           write the slave device path to FILE when ready\n"
           "  --start power|bios|os|cli   where the first boot starts (default power)\n"
           "  --keep-running              do not exit when the terminal closes the port\n"
           "  --boot-on-open              start the first boot once a terminal opened the port\n"
           "  --drop-after EVENT          the port vanishes 200 ms after the first EVENT (e.g. "
           "bios-upgrade-done)\n"
           "  --drop-ms N|A-B             the port comes back N ms after it vanished; 0 = never\n"
           "Signals: SIGUSR1 power-cycles the switch on the bench, SIGUSR2 swaps it for the next one.\n";
}

} // namespace skarvel::sim
