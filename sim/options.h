// Command-line options of skarvel-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skarvel::sim {

enum class StartAt { PowerOn, Bios, Login, Cli };
enum class BiosDone { Power, Plain };
enum class OsDone { Reboot, CtrlE };
enum class MacReply { Colon, Ok, Both, None };

struct Options {
    std::string dir;           // program folder that receives the link
    std::string link = "COM1"; // link name inside dir
    std::string biosVersion = "V1.2.7";
    std::optional<std::string> biosVersionAfter; // shown after a BIOS upgrade
    int countdownMs = 1000;
    int progressMs = 300;
    BiosDone biosDone = BiosDone::Power;
    OsDone osDone = OsDone::Reboot;
    int powerCycleMs = 3000; // 0: never power-cycles by itself
    MacReply macReply = MacReply::Colon;
    std::string macLog;
    std::vector<std::string> serials;
    int switches = 1;
    int nextSwitchMs = 1000;
    int macReplyMs = 0;           // the answer to the MAC command comes this long after the address is stored
    int macPromptMs = 0;          // and the prompt after it this long after the answer
    int powerCycleAfterMacMs = 0; // 0: off; else each switch is power-cycled once, this long after it stored
    int randomPowerCycleMs = 0;   // 0: off; else each switch is power-cycled once at a random instant
    std::optional<unsigned> seed; // of the random instants (none: a fresh one, recorded in the transcript)
    int uartGapMs = 0;
    int uartFifo = 1; // bytes the slow UART holds per gap
    std::string transcript;
    std::string readyFile;
    StartAt start = StartAt::PowerOn;
    bool keepRunning = false; // stay alive when the terminal closes the port
    bool bootOnOpen = false;  // first boot only once a terminal opened the port
    std::string dropAfter;    // the port vanishes shortly after the first event of this name
    int dropMs = 0;           // and comes back this long after it vanished; 0: never
    bool help = false;

    // Serial number of switch `index` (0-based) on the production line.
    std::string serialOf(int index) const;
};

struct ParseResult {
    Options options;
    std::string error; // empty when parsing succeeded
};

ParseResult parseOptions(const std::vector<std::string> &args);

const char *usageText();

} // namespace skarvel::sim
