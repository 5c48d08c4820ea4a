#include "receive/mac.h"

#include "app/startup.h"
#include "input/lines.h"
#include "legacy/text.h"
#include "tools/maclist.h"

#include <cmath>

namespace receive {

namespace {

using app::Form1;
using app::Text;
using legacy::contains;
using legacy::CRLF;
using ports::TimerId;

const Text kCounterFile = u"/macna.txt";
const Text kLogFile = u"/macnamac.txt";
const Text kBootBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]...";
const Text kBiosPrompt = u"Boot]: ";
// The shortest usable address: six two-character groups and five separators.
constexpr std::size_t kMacLength = 17;

// The row written next: macna rounded to a whole number (halves to even).
int currentRow(const Form1 &f) {
    const double r = std::nearbyint(f.macna);
    return r >= 0 && r <= app::Module1::kMacline ? static_cast<int>(r) : -1;
}

// The address of a row of the loaded list; a row outside the list has none, whatever an earlier list left
// in the table.
Text rowMac(const Form1 &f, int r) {
    return r >= 0 && r < f.lmc ? f.macfieldValue(r, 2) : Text();
}
Text rowSerial(const Form1 &f, int r) {
    return r >= 0 && r < f.lmc ? f.macfieldValue(r, 1) : Text();
}

// The address in colon form: its six groups at positions 1, 4, 7, 10, 13 and 16 joined by ":".
Text colonForm(const Text &mac) {
    if (mac.size() < kMacLength)
        return {};
    Text c;
    for (std::size_t g = 0; g < 6; ++g) {
        if (g > 0)
            c.push_back(u':');
        c += mac.substr(g * 3, 2);
    }
    return c;
}

std::size_t countOf(std::u16string_view text, std::u16string_view part) {
    std::size_t n = 0;
    for (auto p = text.find(part); p != std::u16string_view::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

// The switch's confirmations in the pane: each "OK", and each colon form of the address that is not the
// switch's echo of the command itself (an address listed in colon form is echoed as "m " and C).
int evidence(std::u16string_view pane, const Text &c) {
    std::size_t n = countOf(pane, u"OK");
    if (!c.empty())
        for (auto p = pane.find(c); p != std::u16string_view::npos; p = pane.find(c, p + 1))
            if (p < 2 || !(pane[p - 1] == u' ' && (pane[p - 2] == u'm' || pane[p - 2] == u'M')))
                ++n;
    return static_cast<int>(n);
}

Text logLine(const Form1 &f, int r) {
    return rowSerial(f, r) + u"\t" + rowMac(f, r) + CRLF;
}

// The last complete line of the log, with its CR LF; empty when there is none or the last line was cut off.
Text lastLogLine(const Text &log) {
    if (log.size() < 2 || log.compare(log.size() - 2, 2, CRLF) != 0)
        return {};
    const auto start = log.rfind(legacy::LF, log.size() - 3);
    return log.substr(start == Text::npos ? 0 : start + 1);
}

void endMacMode(Form1 &f) {
    f.ctrlc = false;
    f.macbios = false;
    f.rongchuoos = false;
}

void tell(Form1 &f, const Text &text) {
    f.dialogs.msgBox(text, ports::Buttons::Ok, ports::kDefaultTitle);
}

bool saveCounter(Form1 &f) {
    return f.folder.replace(kCounterFile, legacy::printNumber(f.macna) + CRLF);
}

void counterNotSaved(Form1 &f) {
    endMacMode(f);
    tell(f, u"无法写入MAC地址计数文件 " + f.folder.displayRoot() + u"/macna.txt，已退出MAC模式！已写入 " +
                legacy::plainNumber(f.macna) +
                u" 个MAC地址，记录文件中有最后一行。请检查文件夹是否可写，然后重新启动程序再继续。");
}

// M1: the switch confirmed the command of row r. The log line is appended and flushed first and the counter
// replaced after it, so that whatever instant the program stops, the files never show a row as done that
// the log does not list, and resumeMacCounter finds a row that was logged but not counted.
void confirm(Form1 &f, int r) {
    f.timers.setEnabled(TimerId::Timer2, false);
    f.RichTextBox1.setText(u"");
    f.surface.cls();

    const auto log = f.folder.read(kLogFile);
    Text line = logLine(f, r);
    // A line cut off by a power loss stays on a line of its own.
    if (log && !log->empty() && log->back() != legacy::LF)
        line = CRLF + line;
    if (!f.folder.append(kLogFile, line)) {
        endMacMode(f);
        f.Label1.Caption = u"请注意：MAC地址记录没有写入，现已退出MAC模式！";
        tell(f, u"无法写入MAC地址记录文件 " + f.folder.displayRoot() + u"/macnamac.txt，已退出MAC模式！第 " +
                    legacy::plainNumber(r + 1) + u" 个MAC地址 " + rowMac(f, r) +
                    u" 已写入交换机但没有记录，计数没有增加。请检查文件后重新写入这台交换机。");
        return;
    }
    f.macna = r + 1;
    const bool counted = saveCounter(f);

    const Text count = legacy::plainNumber(f.macna);
    const Text mac = rowMac(f, r);
    const Text serial = rowSerial(f, r);
    f.Me.Caption = u"Skarvel 串口通信  已写入第 " + count + u" 个MAC地址：" + mac + u"序列号为:" + serial;
    f.Label1.FontSize = 20;
    f.Label1.Caption = u"已写入第 " + count + u" 个MAC地址：" + mac + CRLF + CRLF +
                       u"------序列号为:----------- --" + serial;
    f.macbios = false;
    f.rongchuoos = false;
    f.Label1.FontSize = 20;
    if (!counted) {
        counterNotSaved(f);
        return;
    }
    if (f.macna >= f.lmc) {
        tell(f, u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。");
        endMacMode(f);
    }
}

// M2: the BIOS prompt: the MAC command of row r, or the end of MAC mode when the row has no usable address.
void sendCommand(Form1 &f, int r, const Text &pane) {
    f.outs = true;
    const Text mac = rowMac(f, r);
    input::bsfun(f, (contains(pane, u".2.") ? u"M " : u"m ") + mac + CRLF);
    f.timers.setEnabled(TimerId::Timer2, true);
    f.Label1.Caption = u" MAC 正在写入------";
    if (mac.size() < kMacLength) {
        f.Label1.Caption = u"请注意：MAC地址错误或没有初始化文本，现已退出MAC模式！";
        endMacMode(f);
        // Nothing was sent, so there is nothing to wait for: the error stays in view.
        f.timers.setEnabled(TimerId::Timer2, false);
        return;
    }
    f.events.doEvents();
    f.macEvidenceAtSend = evidence(f.RichTextBox1.text(), colonForm(mac));
    for (int i = 1; i <= static_cast<int>(f.scn) - 1; ++i) {
        f.MSComm1.Output(f.bsline[static_cast<std::size_t>(i)]);
        f.MSComm1.resetOutBuffer();
        app::delay(f, f.hold);
        f.MSComm1.Output(CRLF);
    }
    f.macbios = true;
}

} // namespace

bool resumeMacCounter(Form1 &f) {
    const int r = currentRow(f);
    if (r < 0 || r >= f.lmc)
        return false;
    const auto log = f.folder.read(kLogFile);
    if (!log || lastLogLine(*log) != logLine(f, r))
        return false;
    f.macna = r + 1;
    if (!saveCounter(f))
        tell(f, u"无法写入MAC地址计数文件 " + f.folder.displayRoot() + u"/macna.txt。计数现为 " +
                    legacy::plainNumber(f.macna) + u"，请检查文件夹是否可写。");
    return true;
}

bool macModeKey(Form1 &f) {
    if (f.ctrlc) {
        f.ctrlc = false;
        f.Label1.Caption.clear();
        f.Label1.FontSize = 18;
        f.Label1.Caption = u"退出MAC导入升级！";
        return false;
    }
    f.printboo = f.disp = f.comp = true;
    if (!tools::query1(f, u"00") || !tools::devision1(f)) {
        f.lmc = 0;
        f.Label1.Caption = u"MAC地址列表没有加载，MAC模式没有开始！";
        return true;
    }
    f.ctrlc = true;
    f.Label1.Caption = u"MAC开始导入升级！";
    if (resumeMacCounter(f))
        f.Label1.Caption += CRLF + u"注意：上次程序在记录第 " + legacy::plainNumber(f.macna) +
                            u" 个MAC地址后、保存计数前中断，计数已按记录文件恢复为 " +
                            legacy::plainNumber(f.macna) + u"。";
    return true;
}

void macStep(Form1 &f) {
    const Text pane = f.RichTextBox1.text();
    const int r = currentRow(f);
    const Text c = colonForm(rowMac(f, r));
    // Only a command that was sent can be confirmed, and only by what the switch printed after it: an "OK"
    // printed while the switch booted is no confirmation.
    if (f.macbios && evidence(pane, c) > f.macEvidenceAtSend) {
        confirm(f, r);
        return;
    }
    if (!f.macbios && contains(pane, kBiosPrompt)) {
        sendCommand(f, r, pane);
        return;
    }
    if (!f.macbios && contains(pane, kBootBanner) && !f.rongchuoos) {
        f.MSComm1.Output(legacy::chr(2));
        f.MSComm1.resetOutBuffer();
        app::delay(f, f.hold);
        f.rongchuoos = true;
    }
}

void Timer2_Timer(Form1 &f) {
    f.Label1.Caption = u"MAC地址自动化写入中断，请检查重试！";
    f.timers.setEnabled(TimerId::Timer2, false);
}

} // namespace receive
