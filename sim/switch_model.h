// The simulated switch: power-on boot, BIOS menu, login and CLI, driven by
// received bytes and by time. It does no I/O itself: the runner feeds it the
// bytes that passed the UART, advances its clock and writes what it produced.
#pragma once

#include "command_table.h"
#include "options.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace skarvel::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

class SwitchHost {
public:
    virtual ~SwitchHost() = default;
    // A line for the transcript's event records ("power-on 1 SIM0001", "mac ...").
    virtual void event(const std::string &text) = 0;
    // The switch with serial number `serial` stored `address` (as it was typed).
    virtual void macWritten(const std::string &serial, const std::string &address) = 0;
    // The port vanishes now (an adapter pulled) and comes back after `backAfterMs`; 0: never.
    virtual void dropPort(int backAfterMs) = 0;
};

// "aa-bb-cc-dd-ee-ff" (any separator) or "aabbccddeeff" -> "aa:bb:cc:dd:ee:ff", case kept.
std::optional<std::string> colonForm(const std::string &address);

class SwitchModel {
public:
    SwitchModel(const Options &options, SwitchHost &host);

    void start(TimePoint now);
    void receive(std::string_view bytes, TimePoint now);
    void advance(TimePoint now);
    std::optional<TimePoint> nextDeadline() const;
    std::string takeOutput();

    // The operator's hands: the switch on the bench power-cycled, or swapped for the next one.
    void operatorPowerCycle(TimePoint now);
    void operatorSwap(TimePoint now);
    // A time drawn from the range with the model's seeded generator.
    int drawMs(MsRange range);

private:
    // Off: no power, or no switch on the bench. Booting: the boot text before the banner (keys are not read).
    enum class Stage { Off, Booting, Countdown, Bios, Halted, Login, Password, Cli, ReloadConfirm };
    enum class CliMode { Exec, Config, Interface };
    // How long a timer lives: until the switch leaves its stage (the boot countdown), until its power goes
    // (what the switch itself does, and the faults drawn for it), or for good (the operator's actions).
    enum class Lasts { Stage, Power, Operator };
    struct Timer {
        std::function<void()> action;
        Lasts lasts = Lasts::Power;
    };

    void schedule(int delayMs, std::function<void()> action, Lasts lasts = Lasts::Power);
    // Runs `action` now when `delayMs` is 0, else as a timer of the stage.
    void at(int delayMs, std::function<void()> action);
    void cancelStageTimers();
    void cancelPowerTimers(); // and those of the stage
    int draw(int lo, int hi);

    // Returns when (ms from now) the boot banner is complete.
    int powerOn();
    void scheduleRandomFaults();
    bool faultAllowed() const;
    void powerCycle(const std::string &why);
    void swap(const std::string &why);
    void dropPort();
    bool hasNextSwitch() const;
    void clearInput();
    std::string bootHead();
    std::string serialLine();
    std::string noise();
    std::string deviceTests() const;
    int longBootText(int fromMs);
    void enterBios();
    void bootOs();
    void enterCli();

    void handleByte(char c);
    void countdownByte(char c);
    void lineByte(char c);
    void executeLine(const std::string &line);
    void biosCommand(const std::string &line);
    void macCommand(const Words &words);
    // The answer of a MAC command, as the options time and split it; `then` runs after its last piece.
    void deliver(const std::string &answer, std::function<void()> then);
    void deliverPiece(const std::vector<std::string> &pieces, std::size_t i, int promptMs,
                      const std::function<void()> &then);
    std::string failText();
    void answered();
    void nextSwitch(int delayMs);
    void takeSlowByte();
    void upgrade(bool bios, const std::string &file);
    void finishUpgrade(bool bios);
    void cliCommand(const std::string &line);
    void configCommand(const std::string &line);
    void completeLine();
    void becomeIdle();

    std::string biosVersion() const;
    std::string serial() const;
    std::string cliPrompt() const;
    std::string biosMenu() const;

    const Options &m_options;
    SwitchHost &m_host;
    CommandTable m_execCommands;
    CommandTable m_configCommands;

    TimePoint m_now{};
    std::multimap<TimePoint, Timer> m_timers;
    std::string m_out;
    std::string m_line;
    std::string m_queued; // input that arrived while a command was running
    std::string m_slowIn; // with --echo char: input the switch has not taken yet
    bool m_slowPending = false;
    std::string m_tail; // the last bytes output (for --noise)
    bool m_busy = false;
    bool m_lastWasCr = false;
    bool m_bootKeyT = false;
    bool m_benchEmpty = false; // swapped away, the next one not yet powered on

    Stage m_stage = Stage::Countdown;
    CliMode m_cliMode = CliMode::Exec;
    int m_switchIndex = 0;
    bool m_biosUpgraded = false;
    bool m_nextSwitchPending = false;
    // What happened to the switch on the bench (reset for the next switch).
    bool m_macAnswered = false;     // it answered its MAC command
    bool m_macCycleDone = false;    // --power-cycle-after-mac-ms has power-cycled it
    bool m_randomCycleDone = false; // --random-power-cycle-ms has power-cycled it
    bool m_swapDone = false;        // --random-swap-ms has swapped it
    bool m_dropDone = false;        // --random-drop-ms has pulled its port
    bool m_powerLossDone = false;   // --mac-power-loss has cut its power
    bool m_failPending = false;     // it reported a failure and stored nothing since
    int m_macAttempts = 0;          // MAC commands it took
    int m_drops = 0;                // random drops so far, all switches
    unsigned m_seed = 0;
    std::mt19937 m_random;
    std::string m_hostname = "Switch";
    std::string m_localIp = "192.0.2.10";
    std::string m_serverIp = "192.0.2.1";
    std::string m_mac;
};

} // namespace skarvel::sim
