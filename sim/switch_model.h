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

    const Options &options_;
    SwitchHost &host_;
    CommandTable execCommands_;
    CommandTable configCommands_;

    TimePoint now_{};
    std::multimap<TimePoint, Timer> timers_;
    std::string out_;
    std::string line_;
    std::string queued_; // input that arrived while a command was running
    std::string slowIn_; // with --echo char: input the switch has not taken yet
    bool slowPending_ = false;
    std::string tail_; // the last bytes output (for --noise)
    bool busy_ = false;
    bool lastWasCr_ = false;
    bool bootKeyT_ = false;
    bool benchEmpty_ = false; // swapped away, the next one not yet powered on

    Stage stage_ = Stage::Countdown;
    CliMode cliMode_ = CliMode::Exec;
    int switchIndex_ = 0;
    bool biosUpgraded_ = false;
    bool nextSwitchPending_ = false;
    // What happened to the switch on the bench (reset for the next switch).
    bool macAnswered_ = false;     // it answered its MAC command
    bool macCycleDone_ = false;    // --power-cycle-after-mac-ms has power-cycled it
    bool randomCycleDone_ = false; // --random-power-cycle-ms has power-cycled it
    bool swapDone_ = false;        // --random-swap-ms has swapped it
    bool dropDone_ = false;        // --random-drop-ms has pulled its port
    bool powerLossDone_ = false;   // --mac-power-loss has cut its power
    bool failPending_ = false;     // it reported a failure and stored nothing since
    int macAttempts_ = 0;          // MAC commands it took
    int drops_ = 0;                // random drops so far, all switches
    unsigned seed_ = 0;
    std::mt19937 random_;
    std::string hostname_ = "Switch";
    std::string localIp_ = "192.0.2.10";
    std::string serverIp_ = "192.0.2.1";
    std::string mac_;
};

} // namespace skarvel::sim
