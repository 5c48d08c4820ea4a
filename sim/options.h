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
enum class MacReply { Colon, Ok, Both, None, Upper, OkHalt };
// How the switch spells its serial number in the boot text (vary: one of the three at each boot).
enum class SerialStyle { Standard, Shout, Tight, Vary, None };
enum class Banner { Normal, Twice, Split };
enum class BootTests { Off, Lines, Bare };
enum class Echo { Batch, Char, None };
enum class MacFail { Off, Eeprom, Error, Chinese, Vary };
// What happens to the switch while its port is gone (vary: one of the three at each drop).
enum class DropWith { None, PowerCycle, Swap, Vary };

// A time in ms, fixed ("500") or drawn at each use from a range ("300-2000").
struct MsRange {
    int lo = 0;
    int hi = 0;
    bool isZero() const { return hi == 0; }
};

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
    MsRange macReplyMs;      // the answer to the MAC command comes this long after the address is stored
    MsRange macPromptMs;     // and the prompt after it this long after the answer
    bool replySplit = false; // the answer comes in two or three writes
    MsRange selfRestartMs;   // 0: off; else the switch restarts by itself this long after its answer
    MacFail macFail = MacFail::Off;
    bool macFailFirst = false; // only a switch's first MAC command fails
    int failPowerCycleMs = 0;  // 0: off; the operator power-cycles a switch this long after it failed
    bool macPowerLoss = false; // each switch loses power once, right after storing its address
    MsRange powerOffMs;        // how long a power-cycled switch stays off before it boots
    Echo echo = Echo::Batch;
    int echoCharMs = 15; // with --echo char: one byte taken and echoed per this many ms
    SerialStyle serialStyle = SerialStyle::Standard;
    Banner banner = Banner::Normal;
    MsRange bannerSplitMs{500, 1000};
    BootTests bootTests = BootTests::Off;
    bool noise = false;           // random bytes and a cut of the last output at each power-on
    int longBoot = 0;             // bytes of boot log before the banner
    int powerCycleAfterMacMs = 0; // 0: off; else each switch is power-cycled once, this long after it stored
    int randomPowerCycleMs = 0;   // 0: off; else each switch is power-cycled once at a random instant
    int randomSwapMs = 0;         // 0: off; else each switch is swapped for the next once at a random instant
    int randomDropMs = 0;         // 0: off; else the port vanishes once per switch at a random instant
    DropWith dropWith = DropWith::None;
    int dropCount = 0;              // random drops at most; 0: no limit
    bool faultsAfterAnswer = false; // random faults may also land after the answer, until the swap
    std::optional<unsigned> seed;   // of the random instants (none: a fresh one, recorded in the transcript)
    int uartGapMs = 0;
    int uartFifo = 1; // bytes the slow UART holds per gap
    std::string transcript;
    std::string readyFile;
    StartAt start = StartAt::PowerOn;
    bool keepRunning = false; // stay alive when the terminal closes the port
    bool bootOnOpen = false;  // first boot only once a terminal opened the port
    std::string dropAfter;    // the port vanishes shortly after the first event of this name
    MsRange dropMs;           // and comes back this long after it vanished; 0: never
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
