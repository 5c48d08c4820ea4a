#include "app/status.h"

#include "app/sending.h"
#include "legacy/text.h"
#include "receive/mac.h"
#include "receive/macrecord.h"
#include "receive/units.h"

#include <cmath>
#include <utility>

namespace app {

namespace {

using legacy::plainNumber;
using ports::TimerId;

// The upgrade's stage and what it waits for.
Text upgradeStage(const Form1 &f) {
    if (f.configrestart)
        return u"已发送 test.txt，等待交换机回复 [OK]";
    if (f.configbo)
        return u"等待登录提示 Username: ，然后发送 test.txt";
    if (f.holdbios && f.biosos && f.holdos)
        return u"已发送 OS.txt，等待 OS 升级成功提示";
    if (f.holdbios && f.biosos)
        return f.rongchuoos ? u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 OS.txt"
                            : u"BIOS 升级完毕，等待交换机重启的启动提示";
    if (f.holdbios)
        return u"已发送 BIOS.txt，等待 BIOS 升级成功提示";
    return f.rongchuobs ? u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 BIOS.txt"
                        : u"等待启动提示 BIOS BOOTING[Ctrl+B Enter BIOS]...";
}

// The row the switch at hand is written with: the one its command went out with, else the pool's.
std::optional<ports::PoolRow> macRowInHand(const Form1 &f) {
    if (f.macbios && f.macRecord.bound)
        return f.macRecord.bound->row;
    return f.macPool.row;
}

// What MAC writing waits for now.
Text macStage(const Form1 &f) {
    if (f.macbios)
        return u"已发送 MAC 命令，等待交换机确认（OK 或新地址）";
    if (f.macPool.asked)
        return u"交换机已在 BIOS 提示，等待MAC池服务器分配MAC地址，分配之前不发送MAC命令";
    if (f.rongchuoos)
        return f.macPool.pool && !f.macPool.row ? u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 后向MAC池申请MAC地址"
                                                : u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 MAC 命令";
    return u"等待下一台交换机的启动提示";
}

// MAC mode on the line's pool: the bench, the pool's trouble while it has one, the row it gave and the step.
Text macPoolPart(const Form1 &f) {
    Text s = u"MAC 写入（MAC池" + (f.units.bench.empty() ? Text() : u"，工位 " + f.units.bench) + u"）：";
    s += f.macPool.pool->trouble();
    if (const auto row = macRowInHand(f))
        s += u"MAC池第 " + plainNumber(static_cast<double>(row->index)) + u" 行，地址 " + row->mac + u"；";
    return s + macStage(f);
}

Text macPart(const Form1 &f) {
    if (f.macPool.pool)
        return macPoolPart(f);
    const int row = receive::macCurrentRow(f);
    Text s = u"MAC 写入：第 " + plainNumber(row + 1) + u" 行，共 " + plainNumber(f.lmc) + u" 行";
    const auto inHand = macRowInHand(f);
    const Text next = inHand ? inHand->mac : receive::macRowAddress(f, row);
    s += next.empty() ? Text(u"，没有下一个地址") : (inHand ? u"，地址 " : u"，下一个地址 ") + next;
    return s + u"；" + macStage(f);
}

void add(Text &to, const Text &part) {
    if (!to.empty())
        to += u"  |  ";
    to += part;
}

} // namespace

Text shownCaption(const Form1 &f) {
    if (f.MSComm1.PortOpen())
        return f.Me.Caption;
    if (f.portWatch.watching)
        return f.Me.Caption + u"  【串口 " + plainNumber(f.portWatch.port) + u" 已断开，等待重新接入】";
    return f.Me.Caption + u"  【串口未打开】";
}

std::uint32_t portBoxColor(const Form1 &f) {
    return f.MSComm1.PortOpen() ? f.Text1.BackColor : kClosedPortColor;
}

StatusLine statusLine(const Form1 &f) {
    StatusLine s;
    if (f.sending.count > 0)
        add(s.procedures, u"正在发送 " + f.sending.name + u" 第 " + plainNumber(f.sending.line) +
                              u" 行，共 " + plainNumber(f.sending.count) + u" 行");
    if (f.ctrlb && f.ctrlc) {
        add(s.procedures, u"机器控制 · " + macPart(f));
        if (f.timers.enabled(TimerId::MacWatchdog))
            add(s.procedures, u"确认看门狗运行中（3 秒）");
        if (!f.macLine.doubt.empty())
            add(s.procedures, f.macLine.doubt);
    }
    if (f.ctrlb && !f.ctrlc) {
        add(s.procedures, u"机器控制 · 自动升级：" + upgradeStage(f));
        if (f.timers.enabled(TimerId::UpgradeWatchdog))
            add(s.procedures, u"看门狗还剩 " + plainNumber(std::max(0.0, 121 - f.alo)) + u" 秒");
    }
    if (f.bs)
        add(s.procedures, u"已装入 BIOS.txt（bs），点击窗口发送");
    if (f.os)
        add(s.procedures, u"已装入 OS.txt（os），点击窗口发送");
    if (f.sd) {
        if (f.timers.enabled(TimerId::ScriptLine) && f.scn > 1)
            add(s.procedures, u"正在逐行发送脚本：第 " + plainNumber(std::min(f.tline, f.scn - 1)) +
                                  u" 行，共 " + plainNumber(f.scn - 1) + u" 行");
        else
            add(s.procedures, u"已装入脚本（sda），点击窗口发送");
    }
    if (f.timers.enabled(TimerId::TimedInput))
        add(s.procedures, u"定时输入：" + plainNumber(std::max(0.0, std::ceil((362 - f.din) / 2))) +
                              u" 秒后发送 dingshi.txt，" +
                              plainNumber(std::max(0.0, std::ceil((1002 - f.fin) / 2))) +
                              u" 秒后保存 history.txt");
    if (f.MSComm1.outputStalled())
        add(s.procedures, u"发送受阻：交换机没有接收（" +
                              plainNumber(static_cast<double>(f.MSComm1.outputWaiting())) +
                              u" 个字符等待发出，F12 丢弃）");
    s.abortable = !s.procedures.empty() || f.timers.enabled(TimerId::ScriptEnter);
    // A MAC command that awaits its confirmation while MAC mode is off: nothing F12 could stop, but in view.
    if (!(f.ctrlb && f.ctrlc) && f.macbios && f.macRecord.bound)
        add(s.procedures, u"MAC模式已暂停：MAC地址 " + f.macRecord.bound->row.mac +
                              u" 的命令已发送，等待交换机确认，确认到达时仍计入");
    const auto &notice = f.statusNotice;
    if (!notice.text.empty() && (!s.abortable || notice.whileActive))
        s.procedures = s.procedures.empty() ? notice.text : notice.text + u"  |  " + s.procedures;

    if (f.MSComm1.PortOpen())
        s.port = u"串口 " + plainNumber(f.MSComm1.CommPort) + u" 已打开 " + f.MSComm1.Settings;
    else if (f.portWatch.watching)
        s.port = u"串口 " + plainNumber(f.portWatch.port) + u" 已断开，等待重新接入（" +
                 f.portWatch.settings + u"）";
    else
        s.port = u"串口未打开";
    s.port += u"  hold " + plainNumber(f.hold);
    if (f.MSComm1.PortOpen())
        s.port += u"  " + Text(kBreakKeyName) + u"：BREAK";
    return s;
}

StatusLine statusLineShown(Form1 &f) {
    auto &notice = f.statusNotice;
    const StatusLine s = statusLine(f);
    if (notice.text.empty())
        return s;
    if (!s.abortable) {
        // What ran when the message was said has ended: the next thing to start takes the message away.
        notice.whileActive = false;
    } else if (!notice.whileActive) {
        notice = {};
        return statusLine(f);
    }
    return s;
}

BenchReport benchReport(const Form1 &f) {
    BenchReport r;
    const StatusLine s = statusLine(f);
    r.text = s.procedures;
    r.portState = s.port;
    if (f.ctrlb && f.ctrlc) {
        r.procedure = u"mac";
        r.stage = macStage(f);
        if (const auto row = macRowInHand(f))
            r.row = f.macPool.pool ? row->index : row->index + 1;
        else if (!f.macPool.pool)
            r.row = receive::macCurrentRow(f) + 1;
        if (f.timers.enabled(TimerId::MacWatchdog))
            r.watchdog = 3;
    } else if (f.ctrlb) {
        r.procedure = u"upgrade";
        r.stage = upgradeStage(f);
        if (f.timers.enabled(TimerId::UpgradeWatchdog))
            r.watchdog = static_cast<int>(std::max(0.0, 121 - f.alo));
    }
    if (f.units.open) {
        r.switchSerial = f.units.record.switchSerial;
        r.switchStarted = f.units.record.started;
        if (f.units.watchdog)
            r.watchdog = 0;
    }
    return r;
}

void toManualControl(Form1 &f) {
    f.ctrlb = false;
    f.Option2.Caption = u"人";
    f.Option2.Value = false;
}

void abortProcedures(Form1 &f) {
    // A send the abort stopped part way.
    const std::optional<Form1::SendCut> cut = std::exchange(f.sendCut, std::nullopt);
    Text what;
    auto interrupted = [&](const Text &part) {
        if (!what.empty())
            what += u"；";
        what += part;
    };
    if (f.ctrlb && f.ctrlc) {
        const auto row = macRowInHand(f);
        Text mac =
            f.macPool.pool && row
                ? u"MAC 写入（MAC池第 " + plainNumber(static_cast<double>(row->index)) + u" 行"
            : f.macPool.pool
                ? Text(u"MAC 写入（")
                : u"MAC 写入（第 " + plainNumber((row ? row->index : receive::macCurrentRow(f)) + 1) + u" 行";
        if (f.macbios && row)
            mac += u"：命令已发送（" + row->mac + u"）但未确认，没有计数；交换机之后确认时仍会计入";
        interrupted(mac + u"）");
    } else if (f.ctrlb) {
        interrupted(u"自动升级（" + (cut ? u"正在发送 " + cut->name : upgradeStage(f)) + u"）");
    }
    if (f.bs || f.os)
        interrupted(u"已装入的 " + Text(f.bs ? u"BIOS.txt" : u"") + (f.bs && f.os ? u"、" : u"") +
                    Text(f.os ? u"OS.txt" : u"") + u" 脚本");
    if (f.sd || f.timers.enabled(TimerId::ScriptEnter))
        interrupted(u"逐行发送的脚本");
    if (f.timers.enabled(TimerId::TimedInput))
        interrupted(u"定时输入与监控");
    // What a far end that does not read has not taken.
    const std::size_t dropped = f.MSComm1.dropWaiting();
    Text sent;
    if (cut)
        sent += sendCutText(*cut) + u"。";
    if (dropped > 0)
        sent +=
            u"交换机没有接收的 " + plainNumber(static_cast<double>(dropped)) + u" 个字符已丢弃，没有发出。";
    if (what.empty() && sent.empty())
        return;

    // Manual control, as the procedures hand over at their end; nothing is sent and no row is counted.
    toManualControl(f);
    // MAC mode ends as it ends by itself; a row sent to a switch stays bound to it, and its confirmation
    // still counts when it comes.
    if (f.ctrlc)
        receive::leaveMacMode(f, false);
    // The switch at hand is left as it is: its record says so, and the next switch gets one of its own.
    if (!f.macbios)
        receive::unitEnd(f, ports::UnitResult::Aborted);
    f.configbo = f.configrestart = false;
    f.bs = f.os = f.sd = false;
    for (const TimerId t : {TimerId::ScriptLine, TimerId::MacWatchdog, TimerId::UpgradeWatchdog,
                            TimerId::ScriptEnter, TimerId::TimedInput})
        f.timers.setEnabled(t, false);
    f.alo = 0;
    f.sending = {};
    Text said;
    if (what.empty())
        said = u"已中止发送：" + sent;
    else if (sent.empty())
        said = u"已中止：" + what + u"。已转为人工控制，没有发送任何内容。";
    else
        said = u"已中止：" + what + u"。" + sent + u"已转为人工控制。";
    f.Label1.Caption = said;
    // The status line keeps it: the status label may lie under the MAC list or the terminal pane.
    setStatusNotice(f, said);
}

} // namespace app
