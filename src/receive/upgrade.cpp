#include "receive/upgrade.h"

#include "app/scripts.h"
#include "app/sending.h"
#include "app/startup.h"
#include "app/status.h"
#include "input/lines.h"
#include "legacy/text.h"
#include "receive/units.h"

// The upgrade in machine control, one step per received batch, read from the pane's text. Its stages, the
// flags that tell them apart (see Form1State) and what moves it on:
//
//   stage                     flags set                   waits for             then
//   1 first boot              -                           the boot banner       Ctrl+B; rongchuobs
//   2 BIOS boot prompt        rongchuobs                  "Boot]: "             BIOS.txt, watchdog; holdbios
//   3 BIOS upgrading          holdbios                    "...successfully      biosos (the power-off box
//                                                         done!" or TURN OFF    when the switch asks)
//   4 restart for the OS      holdbios biosos             the boot banner       Ctrl+B; rongchuoos
//   5 OS boot prompt          holdbios biosos rongchuoos  "Boot]: "             OS.txt; holdos
//   6 OS upgrading            ... holdos                  "System upgrade OK"   the configuration question,
//                                                         or "Ctrl+E to ..."    Ctrl+E
//   7 after the restart       configbo                    "Username: "          test.txt; configrestart
//   8 configuration typed     configbo configrestart      "[OK]"                done; manual control
//
// "No" at the configuration question ends at 6 (done, manual control). A script that cannot be read holds its
// stage (the status label says which file); a script the line or the abort key cut holds it too. The status
// line names the stage in the same words (app::upgradeStage).

namespace receive {

namespace {

using app::Form1;
using app::Text;

// The switch's prompts and messages, as it prints them.
constexpr std::u16string_view kBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]...";
constexpr std::u16string_view kBootPrompt = u"Boot]: ";
constexpr std::u16string_view kBiosDone = u"BIOS upgrade successfully done!";
constexpr std::u16string_view kTurnOff = u"Please TURN OFF the power and RESTART again.";
constexpr std::u16string_view kOsDone = u"System upgrade OK,Please reboot device now";
constexpr std::u16string_view kRestart = u"Ctrl+E to RESTART again.";
constexpr std::u16string_view kLogin = u"Username: ";
constexpr std::u16string_view kConfigOk = u"[OK]";

// The scripts, as bits of the once-per-upgrade notices.
constexpr unsigned kBios = 1, kOs = 2, kTest = 4;
constexpr std::u16string_view kScriptName[] = {u"/BIOS.txt", u"/OS.txt", u"/test.txt"};

// Looks at the pane's whole text as it stands now; the text is the pane's own model, not a copy.
bool paneHas(Form1 &f, std::u16string_view prompt) {
    return legacy::find(f.RichTextBox1.text(), prompt) != std::u16string::npos;
}

void emptyPane(Form1 &f) {
    f.RichTextBox1.setText(u"");
}

// The lines that bsfun cut, one write each, paced. `script` names them on the status line meanwhile. False
// when the send stopped part way (the abort key, or the line broke).
bool sendLines(Form1 &f, std::u16string_view script) {
    return app::sendCutLines(f, script, {.pause = f.hold, .reset = app::Pacing::Reset::BeforePause}).whole();
}

// A script that did not go out whole is not taken for sent: the stage waits for the switch's next prompt,
// which gets the script again from its first line (the prompt already seen is not answered twice).
void scriptCut(Form1 &f, std::u16string_view prompt, std::u16string_view script) {
    emptyPane(f);
    while (!prompt.empty() && prompt.back() == u' ')
        prompt.remove_suffix(1);
    if (!f.MSComm1.PortOpen())
        f.Label1.Caption += legacy::CRLF + u"自动升级在交换机再次出现 " + Text(prompt) +
                            u" 提示时从第 1 行重新发送 " + Text(script) + u"。";
}

void sendControl(Form1 &f, int code) {
    f.MSComm1.Output(legacy::chr(code));
    f.MSComm1.resetOutBuffer();
}

// The script k when it can be sent, else nullptr.
const Text *script(const Form1 &f, unsigned k) {
    const auto &file = f.upgrade.scripts[k].file;
    return app::usable(file) ? &file.text : nullptr;
}

Text unreadableNotice(Form1 &f, unsigned scripts) {
    Text unreadable, oversize;
    for (unsigned k = 0; k < 3; ++k) {
        if (!(scripts & (1u << k)))
            continue;
        const auto &file = f.upgrade.scripts[k].file;
        const Text shown = app::shownPath(f.folder, kScriptName[k]);
        if (file.status == ports::FileText::Status::TooLarge) {
            oversize += (oversize.empty() ? u"" : u"；") + app::scriptRefusal(shown, file);
        } else {
            if (!unreadable.empty())
                unreadable += u"、";
            unreadable += shown;
        }
    }
    Text why = unreadable.empty() ? Text() : app::unreadableScript(unreadable);
    if (!oversize.empty())
        why += (why.empty() ? u"" : u"；") + oversize;
    return u"注意：" + why + u"，自动升级不会发送这个脚本；放好文件后，自动升级在交换机的下一次输出时继续。";
}

// The stage waits for a script that could not be read: the status label says which one.
void waitForScript(Form1 &f, unsigned s) {
    f.Label1.Caption = unreadableNotice(f, s);
}

// Stage 8: the switch acknowledged the configuration.
void configurationImported(Form1 &f) {
    f.surface.cls();
    emptyPane(f);
    f.configbo = false;
    f.configrestart = false;
    unitEnd(f, ports::UnitResult::Done);
    f.dialogs.msgBox(u"os升级完毕并且已经导入测试配置文件！" + legacy::CRLF + u"同时转换为人工控制。",
                     ports::Buttons::Ok, ports::kDefaultTitle);
    f.MSComm1.Output(legacy::CRLF);
    app::toManualControl(f);
}

// Stage 7: the login prompt after the restart: the test configuration is typed in.
void loginAfterUpgrade(Form1 &f) {
    const Text *test = script(f, 2);
    if (!test) {
        waitForScript(f, kTest);
        return;
    }
    f.outs = true;
    input::bsfun(f, *test);
    if (!sendLines(f, u"test.txt")) {
        scriptCut(f, kLogin, u"test.txt");
        return;
    }
    f.configrestart = true;
}

// Stage 6 ends: the upgrade is complete; the operator chooses whether the configuration follows the restart.
void upgradeComplete(Form1 &f) {
    f.holdos = f.holdbios = f.biosos = false;
    f.upgrade.completed = true;
    f.surface.cls();
    emptyPane(f);
    f.timers.setEnabled(ports::TimerId::UpgradeWatchdog, false);
    f.alo = 0;
    f.Label1.Caption = u"BIOS and OS 升级完毕！";
    const auto answer =
        f.dialogs.msgBox(legacy::CRLF + u"重启交换机后，在恢复人工控制之前，是否导入配置文件？",
                         ports::Buttons::YesNo, u"Skarvel串口通信2012", ports::Default::Safe);
    sendControl(f, 5); // Ctrl+E restarts the switch, whatever the answer
    f.Label1.Caption.clear();
    if (answer == ports::Answer::Yes) {
        f.configbo = true;
    } else {
        unitEnd(f, ports::UnitResult::Done);
        app::toManualControl(f);
    }
}

// Stages 2 and 5: a script typed at the BIOS prompt.
void sendAtBootPrompt(Form1 &f, std::u16string_view script, const Text &caption) {
    f.outs = true;
    input::bsfun(f, script);
    f.events.doEvents();
    f.Label1.FontSize = 20;
    f.Label1.Caption = caption;
}

// Stage 3 ends: the BIOS upgrade is finished.
void biosUpgraded(Form1 &f) {
    const bool powerCycle = paneHas(f, kTurnOff);
    emptyPane(f);
    f.surface.cls();
    f.biosos = true;
    if (powerCycle)
        f.dialogs.msgBox(u"bios升级完毕！" + legacy::CRLF +
                             u"下一步，准备升级os文件，请打开wftp32设置OS文件的ftp下载地址；" + legacy::CRLF +
                             u"并将与电脑链接的网线与交换机的网管端口相连！" + legacy::CRLF +
                             u"请人工重启交换机!",
                         ports::Buttons::Ok, ports::kDefaultTitle);
}

// A switch is being upgraded from its first boot banner or BIOS prompt on.
void beginUnit(Form1 &f) {
    unitBegin(f, ports::UnitProcedure::Upgrade);
    unitSwitchSerial(f, switchSerialIn(f.RichTextBox1.text()));
}

void breakIntoBoot(Form1 &f) {
    beginUnit(f);
    sendControl(f, 2);
    app::delay(f, f.hold);
}

struct StepGuard {
    bool &running;
    ~StepGuard() { running = false; }
};

} // namespace

void upgradePrepare(Form1 &f) {
    auto &u = f.upgrade;
    // Test, BIOS and OS script, in the order the step reads them; each only when it changed since it was
    // read.
    for (const unsigned k : {2u, 0u, 1u}) {
        auto &s = u.scripts[k];
        const auto now = f.folder.stamp(kScriptName[k]);
        if (!now || !s.stamp || *now != *s.stamp) {
            s.file = app::readScript(f.folder, kScriptName[k]);
            s.stamp = now;
        }
    }
    if (const Text *bios = script(f, 0))
        f.bstring = *bios;
    const unsigned unread =
        (script(f, 0) ? 0 : kBios) | (script(f, 1) ? 0 : kOs) | (script(f, 2) ? 0 : kTest);
    // Told once per upgrade, in the status label: a box here would hold up the boot-key answer.
    if (const unsigned fresh = unread & ~u.reported) {
        u.reported |= fresh;
        f.Label1.Caption = unreadableNotice(f, fresh);
    }
}

void upgradeStep(Form1 &f) {
    // A step that would start while another runs (at its "let events run once" point) does nothing: the first
    // one has not yet set its stage flags, and would otherwise send its script a second time.
    if (f.upgrade.stepRunning)
        return;
    f.upgrade.stepRunning = true;
    StepGuard guard{f.upgrade.stepRunning};

    if (f.configrestart && paneHas(f, kConfigOk))
        configurationImported(f);

    if (!f.configrestart && !f.holdbios && !f.holdos && f.configbo && paneHas(f, kLogin))
        loginAfterUpgrade(f);

    // A completed upgrade is not started again in the same run of machine control: the restart after it
    // boots to its login prompt, whether or not the first boot banner was seen.
    if (f.upgrade.completed)
        return;

    const bool biosStage = f.biosos && f.holdbios && !f.holdos;
    if (paneHas(f, kRestart) || (f.biosos && f.holdbios && f.holdos && paneHas(f, kOsDone))) {
        upgradeComplete(f);
    } else if (biosStage && paneHas(f, kBootPrompt)) {
        if (const Text *os = script(f, 1); !os) {
            waitForScript(f, kOs);
        } else {
            sendAtBootPrompt(f, *os, u"正在升级OS 文件------");
            if (!sendLines(f, u"OS.txt")) {
                scriptCut(f, kBootPrompt, u"OS.txt");
                return;
            }
            emptyPane(f);
            f.holdos = true;
        }
    } else if (biosStage && paneHas(f, kBanner) && !f.rongchuoos) {
        breakIntoBoot(f);
        f.rongchuoos = true;
    }

    if (paneHas(f, kTurnOff) || (f.holdbios && paneHas(f, kBiosDone))) {
        biosUpgraded(f);
    } else if (!f.holdbios && paneHas(f, kBootPrompt)) {
        if (!script(f, 0)) {
            waitForScript(f, kBios);
        } else {
            beginUnit(f);
            sendAtBootPrompt(f, f.bstring, u"正在升级BIOS 文件------");
            f.timers.setEnabled(ports::TimerId::UpgradeWatchdog, true);
            if (!sendLines(f, u"BIOS.txt")) {
                scriptCut(f, kBootPrompt, u"BIOS.txt");
                return;
            }
            f.holdbios = true;
            emptyPane(f);
        }
    } else if (!f.rongchuobs && !f.holdbios && paneHas(f, kBanner)) {
        breakIntoBoot(f);
        f.rongchuobs = true;
    }
}

void Timer3_Timer(Form1 &f) {
    f.alo += 1;
    if (f.alo > 120) {
        unitWatchdog(f);
        f.Label1.Caption = u"自动升级失败，请重新设置，然后再试！";
        f.timers.setEnabled(ports::TimerId::UpgradeWatchdog, false);
        f.alo = 0;
    }
}

} // namespace receive
