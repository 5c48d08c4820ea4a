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

private:
    enum class Stage { Countdown, Bios, Halted, Login, Password, Cli, ReloadConfirm };
    enum class CliMode { Exec, Config, Interface };
    struct Timer {
        std::function<void()> action;
        bool survivesPowerOn = false; // the operator's actions, not the device's
    };

    void schedule(int delayMs, std::function<void()> action, bool survivesPowerOn = false);
    void cancelDeviceTimers();

    void powerOn();
    void enterBios();
    void bootOs();
    void enterCli();

    void handleByte(char c);
    void countdownByte(char c);
    void lineByte(char c);
    void executeLine(const std::string &line);
    void biosCommand(const std::string &line);
    void macCommand(const Words &words);
    void answered();
    void nextSwitch();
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
    bool busy_ = false;
    bool lastWasCr_ = false;
    bool bootKeyT_ = false;

    Stage stage_ = Stage::Countdown;
    CliMode cliMode_ = CliMode::Exec;
    int switchIndex_ = 0;
    bool biosUpgraded_ = false;
    bool nextSwitchPending_ = false;
    bool macAnswered_ = false;     // the switch on the bench answered its MAC command
    bool macCycleDone_ = false;    // --power-cycle-after-mac-ms has power-cycled it
    bool randomCycleDone_ = false; // --random-power-cycle-ms has power-cycled it
    unsigned seed_ = 0;
    std::mt19937 random_;
    std::string hostname_ = "Switch";
    std::string localIp_ = "192.0.2.10";
    std::string serverIp_ = "192.0.2.1";
    std::string mac_;
};

} // namespace skarvel::sim
