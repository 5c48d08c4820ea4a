#include "app/portwatch.h"

#include "app/sending.h"
#include "legacy/text.h"
#include "receive/mac.h"

#include <algorithm>

namespace app {

namespace {

using legacy::CRLF;
using legacy::plainNumber;
using ports::TimerId;

constexpr int kWatchMs = 250;  // how often the vanished port is looked for
constexpr int kSettleMs = 300; // how long it must be back before it is reopened

Text portName(int n) {
    return u"串口 " + plainNumber(n);
}

Text describe(const ports::PortInfo &p) {
    Text line = u"  ";
    if (p.number > 0)
        line += portName(p.number) + u"：";
    if (!p.link.empty())
        line += p.link + u" → ";
    line += p.device;
    if (!p.present)
        line += u"（设备已不在）";
    else if (p.number <= 0)
        line += u"（没有串口号）";
    Text usb;
    for (const Text *part : {&p.manufacturer, &p.product})
        if (!part->empty())
            usb += (usb.empty() ? u"" : u" ") + *part;
    if (!p.serialNumber.empty())
        usb += (usb.empty() ? u"" : u"，") + Text(u"序列号 ") + p.serialNumber;
    if (!usb.empty())
        line += u"，" + usb;
    return line;
}

} // namespace

void portLost(Form1 &f) {
    auto &w = f.portWatch;
    w.watching = true;
    w.settling = false;
    w.port = f.MSComm1.CommPort;
    w.settings = f.MSComm1.Settings;
    w.adapter = f.MSComm1.adapter();
    w.refused.clear();
    f.MSComm1.setPortOpen(false);
    // What comes after the gap may be another switch's.
    receive::macLineBroken(f);
    // The port box keeps its lock: the keys the operator types meanwhile (an Enter to see whether the switch
    // answers) must not reach it. A click unlocks it to choose another port.
    f.closedNoticeAt = f.MSComm1.opens();
    f.Label1.Caption =
        portName(w.port) +
        u" 已断开（USB转串口被拔出或设备关闭），正在等待它重新接入，接入后按原设置自动重新打开。"
        u"断开期间输入的命令不会发送。";
    f.timers.setInterval(TimerId::PortWatch, kWatchMs);
    f.timers.setEnabled(TimerId::PortWatch, true);
}

void endPortWatch(Form1 &f) {
    f.portWatch.watching = false;
    f.portWatch.settling = false;
    f.timers.setEnabled(TimerId::PortWatch, false);
}

void PortWatch_Timer(Form1 &f) {
    auto &w = f.portWatch;
    if (!w.watching || f.MSComm1.PortOpen()) {
        endPortWatch(f);
        return;
    }
    const bool back = f.MSComm1.line().present(w.port);
    if (back && !w.settling) {
        w.settling = true;
        f.timers.setInterval(TimerId::PortWatch, kSettleMs);
        return;
    }
    if (!back || !w.settling) {
        if (w.settling)
            f.timers.setInterval(TimerId::PortWatch, kWatchMs);
        w.settling = false;
        return;
    }
    // Another adapter under the same port (a USB adapter re-enumerated, a cable moved): not taken over. It
    // waits, closed, for the operator to confirm the port in the port box; the adapter that was open is still
    // looked for.
    const Text adapter = f.MSComm1.line().adapterSerial(w.port);
    if (!w.adapter.empty() && adapter != w.adapter) {
        if (w.refused != adapter || f.Label1.Caption.find(u"不是原来的USB转串口") == Text::npos) {
            w.refused = adapter;
            const Text said = portName(w.port) + u" 上接入的不是原来的USB转串口（原来的序列号 " + w.adapter +
                              u"，现在" + (adapter.empty() ? Text(u"没有序列号") : u"是 " + adapter) +
                              u"），没有自动打开。如果要使用它，请点击右侧的串口号文本框，输入 " +
                              plainNumber(w.port) + u" 并按回车打开串口。";
            f.Label1.Caption = said;
            setStatusNotice(f, said);
        }
        w.settling = false;
        f.timers.setInterval(TimerId::PortWatch, kWatchMs);
        return;
    }
    f.MSComm1.CommPort = w.port;
    f.MSComm1.Settings = w.settings;
    try {
        f.MSComm1.setPortOpen(true);
    } catch (const CommError &) {
        // Back but not yet usable (its permissions not yet set, say): keep looking.
        w.settling = false;
        f.timers.setInterval(TimerId::PortWatch, kWatchMs);
        return;
    }
    endPortWatch(f);
    f.timers.setInterval(TimerId::PortWatch, kWatchMs);
    f.Text1.Text = plainNumber(w.port);
    f.Text1.Locked = true;
    f.Label1.Caption = portName(w.port) + u" 已重新接入，已按原设置 " + w.settings + u" 重新打开。";
    if (f.ctrlb) {
        // In machine control the procedure goes on with its next stage: the operator must know that the line
        // came back, and whether it is certainly the same adapter.
        const Text said =
            portName(w.port) + u" 已重新接入并已重新打开，机器控制（" +
            (f.ctrlc ? Text(u"MAC模式") : Text(u"自动升级")) + u"）继续进行。" +
            (w.adapter.empty() ? Text(u"系统没有报告这个串口的序列号，无法确认接回的是原来的设备：")
                               : u"是原来的USB转串口（序列号 " + w.adapter + u"）；") +
            u"如果现在接的不是原来的交换机，请按 F12 中止。";
        f.Label1.Caption += CRLF + said;
        setStatusNotice(f, said);
    }
}

void refuseWhileClosed(Form1 &f) {
    f.clipboard.beep();
    if (f.closedNoticeAt == f.MSComm1.opens())
        return;
    f.closedNoticeAt = f.MSComm1.opens();
    f.Label1.Caption =
        f.portWatch.watching
            ? portName(f.portWatch.port) + u" 已断开，输入的命令没有发送；串口重新接入后再输入。"
            : Text(u"串口没有打开，输入的命令没有发送。请点击右侧的串口号文本框，输入串口号并按回车"
                   u"打开串口。");
}

Text openFailureMessage(Form1 &f, int n) {
    using Kind = ports::OpenFailure::Kind;
    const ports::OpenFailure why = f.MSComm1.line().lastOpenFailure();
    const Text &dev = why.device;
    Text msg = portName(n) + (dev.empty() ? Text(u" ") : u"（" + dev + u"）") + u"存在，但打不开：";
    switch (why.kind) {
    case Kind::PermissionDenied:
        if (why.groupMayUse) {
            msg += u"当前用户没有使用它的权限。只有 " + why.group +
                   u" 组的成员才能读写这个串口，当前用户不在这个组中。" + CRLF +
                   u"请执行下面的命令把当前用户加入 " + why.group +
                   u" 组，然后注销并重新登录（或重启电脑），再打开串口：" + CRLF + u"sudo usermod -aG " +
                   why.group + u" $USER";
        } else {
            Text mode;
            for (int shift = 6; shift >= 0; shift -= 3)
                mode += static_cast<char16_t>(u'0' + ((why.mode >> shift) & 7));
            msg += u"当前用户没有使用它的权限。这个设备的权限是 " + mode + u"（组 " + why.group +
                   u"），组的成员也不能读写它。" + CRLF + u"请检查设备的权限：ls -l " + dev +
                   u"，例如执行 sudo chmod 660 " + dev + u" 后再打开串口。";
        }
        break;
    case Kind::Busy:
        if (why.holders.empty()) {
            msg += u"它正被其他程序占用（系统没有说出是哪个程序，可以用 sudo fuser -v " + dev + u" 查看）。" +
                   CRLF + u"请先关闭占用它的程序，再打开串口。";
        } else {
            Text who;
            for (const auto &h : why.holders)
                who += (who.empty() ? u"" : u"、") + h.name + u"（进程号 " + plainNumber(h.pid) + u"）";
            msg += u"它正被其他程序占用：" + who + u"。" + CRLF +
                   u"请先关闭该程序（或在该程序中关闭这个串口），再打开串口。";
        }
        break;
    case Kind::NotSerial:
        msg += dev + u" 不是串口设备（系统不能设置它的串口参数），可能是普通文件或 /dev/null 之类的设备。";
        msg += CRLF + u"请检查程序文件夹 " + f.folder.displayRoot() + u" 中的链接 COM" + plainNumber(n) +
               u" 所指的设备，例如：ln -sfn /dev/ttyUSB0 " + f.folder.displayRoot() + u"/COM" +
               plainNumber(n);
        break;
    case Kind::None:
    case Kind::Other:
        msg += u"系统报告：" + (why.reason.empty() ? Text(u"原因不明") : why.reason) + u"。";
        break;
    }
    return msg;
}

Text missingPortHelp(Form1 &f, int n) {
    const Text root = f.folder.displayRoot();
    const Text com = u"COM" + plainNumber(n);
    const auto ports = f.MSComm1.line().listPorts();
    Text help;
    // /dev/ttyS<n-1> is named only where the system lists it as a serial port that port n reaches (never when
    // only the folder's links are ports).
    const Text systemDevice = u"/dev/ttyS" + plainNumber(n - 1);
    const bool systemPort = std::any_of(ports.begin(), ports.end(), [&](const ports::PortInfo &p) {
        return p.number == n && p.link.empty() && p.present && p.device == systemDevice;
    });
    help += CRLF + u"在 Linux 上，" + portName(n) + u" 是程序文件夹 " + root + u" 中的链接 " + com +
            u" 所指的设备" + (systemPort ? u"；没有这个链接时是 " + systemDevice : Text()) + u"。";
    if (ports.empty()) {
        help += CRLF + u"这台电脑上没有找到任何串口。";
    } else {
        help += CRLF + u"这台电脑现有的串口：";
        for (const auto &p : ports)
            help += CRLF + describe(p);
    }
    Text example = u"/dev/ttyUSB0";
    for (const auto &p : ports)
        if (p.present && p.link.empty()) {
            example = p.device;
            break;
        }
    // A link COMn that is there and leads nowhere: `ln -s` would fail on it (the name exists); -f replaces
    // it, -n replaces the link itself even where it leads to a folder.
    const auto dangling = std::find_if(ports.begin(), ports.end(),
                                       [&](const ports::PortInfo &p) { return p.link == com && !p.present; });
    if (dangling != ports.end())
        help += CRLF + u"程序文件夹中的链接 " + com + u" 已经存在，但它所指的 " + dangling->device +
                u" 已不在。要把一个设备设为" + portName(n) + u"，改写这个链接，例如：ln -sfn " + example +
                u" " + root + u"/" + com;
    else
        help += CRLF + u"要把一个设备设为" + portName(n) + u"，在程序文件夹中建立链接 " + com +
                u"，例如：ln -s " + example + u" " + root + u"/" + com;
    return help;
}

} // namespace app
