#include "app/status.h"

#include "legacy/text.h"
#include "receive/macrecord.h"
#include "receive/units.h"

#include <cmath>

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

int macRow(const Form1 &f) {
    return receive::macCurrentRow(f);
}

// MAC mode's step, as its part of the status line ends.
Text macStep(const Form1 &f) {
    const auto &p = f.macPool;
    if (f.macbios)
        return u"已发送 MAC 命令，等待交换机确认（OK 或新地址）";
    if (p.pool && p.asked)
        return u"交换机已在 BIOS 提示，等待MAC池服务器分配MAC地址，分配之前不发送MAC命令";
    if (f.rongchuoos)
        return p.pool && !p.row ? u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 后向MAC池申请MAC地址"
                                : u"已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 MAC 命令";
    return u"等待下一台交换机的启动提示";
}

// MAC mode on the line's pool: the bench, the pool's trouble while it has one, the row it gave and the step.
Text macPoolPart(const Form1 &f) {
    const auto &p = f.macPool;
    Text s = u"MAC 写入（MAC池" + (f.units.bench.empty() ? Text() : u"，工位 " + f.units.bench) + u"）：";
    s += p.pool->trouble();
    if (p.row && (f.macbios || !p.asked))
        s +=
            u"MAC池第 " + plainNumber(static_cast<double>(p.row->index)) + u" 行，地址 " + p.row->mac + u"；";
    return s + macStep(f);
}

Text macPart(const Form1 &f) {
    if (f.macPool.pool)
        return macPoolPart(f);
    const int row = macRow(f);
    Text s = u"MAC 写入：第 " + plainNumber(row + 1) + u" 行，共 " + plainNumber(f.lmc) + u" 行";
    const Text next = receive::macRowAddress(f, row);
    s += next.empty() ? Text(u"，没有下一个地址") : u"，下一个地址 " + next;
    return s + u"；" + macStep(f);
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
        if (f.timers.enabled(TimerId::Timer2))
            add(s.procedures, u"确认看门狗运行中（3 秒）");
    } else if (f.ctrlb) {
        add(s.procedures, u"机器控制 · 自动升级：" + upgradeStage(f));
        if (f.timers.enabled(TimerId::Timer3))
            add(s.procedures, u"看门狗还剩 " + plainNumber(std::max(0.0, 121 - f.alo)) + u" 秒");
    }
    if (f.bs)
        add(s.procedures, u"已装入 BIOS.txt（bs），点击窗口发送");
    if (f.os)
        add(s.procedures, u"已装入 OS.txt（os），点击窗口发送");
    if (f.sd) {
        if (f.timers.enabled(TimerId::Timer1) && f.scn > 1)
            add(s.procedures, u"正在逐行发送脚本：第 " + plainNumber(std::min(f.tline, f.scn - 1)) +
                                  u" 行，共 " + plainNumber(f.scn - 1) + u" 行");
        else
            add(s.procedures, u"已装入脚本（sda），点击窗口发送");
    }
    if (f.timers.enabled(TimerId::Timer7))
        add(s.procedures, u"定时输入：" + plainNumber(std::max(0.0, std::ceil((362 - f.din) / 2))) +
                              u" 秒后发送 dingshi.txt，" +
                              plainNumber(std::max(0.0, std::ceil((1002 - f.fin) / 2))) +
                              u" 秒后保存 history.txt");
    s.abortable = !s.procedures.empty() || f.timers.enabled(TimerId::Timer5);

    if (f.MSComm1.PortOpen())
        s.port = u"串口 " + plainNumber(f.MSComm1.CommPort) + u" 已打开 " + f.MSComm1.Settings;
    else if (f.portWatch.watching)
        s.port = u"串口 " + plainNumber(f.portWatch.port) + u" 已断开，等待重新接入（" +
                 f.portWatch.settings + u"）";
    else
        s.port = u"串口未打开";
    s.port += u"  hold " + plainNumber(f.hold);
    return s;
}

BenchReport benchReport(const Form1 &f) {
    BenchReport r;
    const StatusLine s = statusLine(f);
    r.text = s.procedures;
    r.portState = s.port;
    if (f.ctrlb && f.ctrlc) {
        r.procedure = u"mac";
        r.stage = macStep(f);
        if (f.macPool.pool)
            r.row = f.macPool.row ? f.macPool.row->index : -1;
        else
            r.row = macRow(f) + 1;
        if (f.timers.enabled(TimerId::Timer2))
            r.watchdog = 3;
    } else if (f.ctrlb) {
        r.procedure = u"upgrade";
        r.stage = upgradeStage(f);
        if (f.timers.enabled(TimerId::Timer3))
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

void abortProcedures(Form1 &f) {
    Text what;
    auto interrupted = [&](const Text &part) {
        if (!what.empty())
            what += u"；";
        what += part;
    };
    if (f.ctrlb && f.ctrlc) {
        const auto &poolRow = f.macPool.row;
        Text mac = f.macPool.pool && poolRow
                       ? u"MAC 写入（MAC池第 " + plainNumber(static_cast<double>(poolRow->index)) + u" 行"
                       : u"MAC 写入（第 " + plainNumber(macRow(f) + 1) + u" 行";
        if (f.macbios) {
            const Text addr =
                f.macPool.pool ? (poolRow ? poolRow->mac : Text()) : receive::macRowAddress(f, macRow(f));
            mac += u"：命令已发送" + (addr.empty() ? Text() : u"（" + addr + u"）") + u"但未确认，没有计数";
        }
        interrupted(mac + u"）");
    } else if (f.ctrlb) {
        interrupted(u"自动升级（" + upgradeStage(f) + u"）");
    }
    if (f.bs || f.os)
        interrupted(u"已装入的 " + Text(f.bs ? u"BIOS.txt" : u"") + (f.bs && f.os ? u"、" : u"") +
                    Text(f.os ? u"OS.txt" : u"") + u" 脚本");
    if (f.sd || f.timers.enabled(TimerId::Timer5))
        interrupted(u"逐行发送的脚本");
    if (f.timers.enabled(TimerId::Timer7))
        interrupted(u"定时输入与监控");
    if (what.empty())
        return;

    // Manual control, as the procedures hand over at their end; nothing is sent and no row is counted.
    f.ctrlb = false;
    // MAC mode ends as it ends by itself; a row claimed for a command that was sent stays this bench's.
    f.ctrlc = false;
    f.macbios = false;
    f.rongchuoos = false;
    f.macLine = {};
    f.macRecord.rewriteRow = -1;
    f.macPool.row.reset();
    f.macPool.asked = false;
    f.macPool.shown.clear();
    // The switch at hand is left as it is: its record says so, and the next switch gets one of its own.
    receive::unitEnd(f, ports::UnitResult::Aborted);
    f.configbo = f.configrestart = false;
    f.Option2.Caption = u"人";
    f.Option2.Value = false;
    f.bs = f.os = f.sd = false;
    for (const TimerId t :
         {TimerId::Timer1, TimerId::Timer2, TimerId::Timer3, TimerId::Timer5, TimerId::Timer7})
        f.timers.setEnabled(t, false);
    f.alo = 0;
    f.sending = {};
    f.Label1.Caption = u"已中止：" + what + u"。已转为人工控制，没有发送任何内容。";
}

} // namespace app
