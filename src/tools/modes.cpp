#include "tools/modes.h"

#include "app/scripts.h"
#include "app/sending.h"
#include "app/startup.h"
#include "app/status.h"
#include "input/lines.h"
#include "input/printboy.h"
#include "legacy/text.h"
#include "receive/units.h"

namespace tools {

namespace {

using app::Form1;
using app::Text;
using ports::TimerId;

void tell(Form1 &f, const Text &text) {
    f.dialogs.msgBox(text, ports::Buttons::Ok, ports::kDefaultTitle);
}

// Arms bs or os with the whole text of the file; a file that cannot be read arms nothing.
void armScript(Form1 &f, bool &flag, std::u16string_view name) {
    auto script = app::readScript(f.folder, name);
    if (!app::usable(script)) {
        tell(f, app::scriptRefusal(app::shownPath(f.folder, name), script) + u"，没有装入脚本。");
        return;
    }
    flag = true;
    f.bstring = std::move(script.text);
}

void chooseScript(Form1 &f) {
    const Text chosen = f.dialogs.openFile(u"文本文件*.txt|*.txt");
    // The dialog keeps its file name: closing it without a choice takes the file chosen before.
    if (!chosen.empty())
        f.CommonDialog1FileName = chosen;
    if (f.CommonDialog1FileName.empty())
        return;
    auto script = app::readScriptFile(legacy::toUtf8(f.CommonDialog1FileName));
    if (!app::usable(script)) {
        tell(f, app::scriptRefusal(f.CommonDialog1FileName, script) + u"，没有装入脚本。");
        return;
    }
    f.sd = true;
    f.bstring = std::move(script.text);
}

void unselectAll(Form1 &f) {
    for (auto &o : f.Option1)
        o.Value = false;
    f.Option2.Value = false;
}

// The "bs" sender resets the transmit buffer before each pause, the "os" sender after it. False when the send
// stopped part way (the abort key, or the line broke).
bool sendArmed(Form1 &f, bool resetBeforePause) {
    f.outs = true;
    input::bsfun(f, f.bstring);
    f.events.doEvents();
    return app::sendCutLines(
               f, resetBeforePause ? u"bs 的脚本" : u"os 的脚本",
               {.pause = f.hold,
                .reset = resetBeforePause ? app::Pacing::Reset::BeforePause : app::Pacing::Reset::AfterPause})
        .whole();
}

void offerFactoryReset(Form1 &f) {
    f.outs = true;
    // Enter answers Cancel: a stray click and Enter must not erase the switch's configuration.
    const auto answer = f.dialogs.msgBox(u"是否要清空配置，如果选择“是”，则恢复默认出厂设置。",
                                         ports::Buttons::OkCancel, u"Skarvel@串口通信", ports::Default::Safe);
    if (answer != ports::Answer::Ok)
        return;
    auto script = app::readScript(f.folder, u"/erase.txt");
    if (!app::usable(script)) {
        tell(f,
             app::scriptRefusal(app::shownPath(f.folder, u"/erase.txt"), script) + u"，没有恢复出厂设置。");
        return;
    }
    f.bstring = std::move(script.text);
    f.sd = true;
    f.tline = 1;
    f.timers.setEnabled(TimerId::ScriptLine, true);
    f.timers.setEnabled(TimerId::ScriptEnter, true);
}

} // namespace

void Option1_Click(Form1 &f, int Index) {
    switch (Index) {
    case 3:
        f.Me.KeyPreview = false;
        f.RichTextBox1.setVisible(true);
        f.timers.setEnabled(TimerId::TimedInput, true);
        tell(f, u"定时(间隔200秒），自动输入已经打开，监控开始。输入的内容来自" + f.folder.displayRoot() +
                    u"/dingshi.txt" + u",串口显示的内容保存在" + f.folder.displayRoot() +
                    u"/history.txt 中。”");
        f.surface.setPicture({}, 0, 0, 0, 0);
        break;
    case 0:
        if (!f.ctrlb)
            armScript(f, f.bs, u"/BIOS.txt");
        break;
    case 1:
        if (!f.ctrlb)
            armScript(f, f.os, u"/OS.txt");
        break;
    case 2:
        chooseScript(f);
        break;
    default:
        break;
    }
}

void Option2_MouseUp(Form1 &f) {
    app::delay(f, f.hold / 10);
    if (f.Option2.Caption != u"人") {
        // A switch being handled is left as it is (a MAC command that awaits its confirmation still counts
        // when it comes).
        if (!f.macbios)
            receive::unitEnd(f, ports::UnitResult::Aborted);
        app::toManualControl(f);
        input::setPageText(f);
        f.RichTextBox1.setText(u"");
    } else {
        f.MSComm1.resetOutBuffer();
        f.surface.cls();
        f.goodgirl = 0;
        input::setPageText(f);
        f.RichTextBox1.setText(u"");
        if (f.timers.enabled(TimerId::TimedInput)) {
            f.timers.setEnabled(TimerId::TimedInput, false);
            tell(f, u"清空显示，已经关闭 定时输入与监控。");
        }
        f.ctrlb = true;
        f.Option2.Caption = u"机";
        if (!f.folder.rewrite(u"/110.txt", legacy::CRLF))
            app::reportPageLogFailure(f);
        f.timers.setEnabled(TimerId::MacWatchdog, false);
        f.timers.setEnabled(TimerId::UpgradeWatchdog, false);
        f.alo = 0;
        f.Label1.Caption.clear();
        f.Option2.Value = false;
        f.Me.focusOption2 = true;
        f.holdos = f.holdbios = f.biosos = f.configbo = f.configrestart = false;
        unselectAll(f);
        f.rongchuobs = false;
        // A MAC command sent before machine control was switched off still waits for its confirmation: the
        // switch holds the row, so the confirmation that comes now must count.
        if (!f.ctrlc) {
            f.rongchuoos = false;
            if (!f.macRecord.bound)
                f.macbios = false;
        }
        // A fresh upgrade tells again of a script file it cannot read.
        f.upgrade.reported = 0;
        f.upgrade.completed = false;
    }
    app::delay(f, f.hold / 10);
}

void Form_Click(Form1 &f) {
    if (!f.RichTextBox1.visible())
        f.Me.KeyPreview = true;
    f.Me.focusOption2 = true;
    unselectAll(f);
    f.bub = true;
    if (!f.bs && !f.os && !f.sd)
        offerFactoryReset(f);
    if (!f.ctrlb) {
        // A script cut short ends the click: what was armed after it stays armed.
        if (f.bs) {
            const bool whole = sendArmed(f, true);
            f.bs = false;
            if (!whole)
                return;
        }
        if (f.os) {
            const bool whole = sendArmed(f, false);
            f.os = false;
            if (!whole)
                return;
        }
    }
    if (!f.timers.enabled(TimerId::ScriptLine) && f.sd) {
        f.tline = 1;
        f.timers.setEnabled(TimerId::ScriptLine, true);
    }
}

void Timer1_Timer(Form1 &f) {
    if (!f.sd)
        return;
    input::bsfun(f, f.bstring);
    if (f.tline <= f.scn - 1) {
        const std::u16string_view line = f.bsline[static_cast<std::size_t>(f.tline)];
        // One character per write; a character outside the basic plane (two elements) stays whole.
        for (std::size_t k = 0; k < line.size();) {
            const std::size_t n = (line[k] >= 0xD800 && line[k] < 0xDC00 && k + 1 < line.size()) ? 2 : 1;
            f.MSComm1.Output(line.substr(k, n));
            k += n;
            // A line that broke ends the script at once.
            if (f.MSComm1.lineBroken()) {
                app::sendLineLost(f, {u"逐行发送的脚本", false, static_cast<int>(f.tline) - 1,
                                      static_cast<int>(f.scn) - 1});
                f.sd = false;
                f.timers.setEnabled(TimerId::ScriptLine, false);
                return;
            }
        }
        f.tline += 1;
    } else {
        f.sd = false;
        f.timers.setEnabled(TimerId::ScriptLine, false);
    }
}

void Timer5_Timer(Form1 &f) {
    f.MSComm1.Output(legacy::CRLF);
    f.timers.setEnabled(TimerId::ScriptEnter, false);
}

} // namespace tools
