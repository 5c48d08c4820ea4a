#include "receive/mac.h"

#include "app/sending.h"
#include "app/startup.h"
#include "input/lines.h"
#include "legacy/text.h"
#include "receive/macrecord.h"
#include "receive/units.h"
#include "tools/maclist.h"

namespace receive {

namespace {

using app::Form1;
using app::Text;
using legacy::CRLF;
using ports::TimerId;

constexpr std::u16string_view kBootBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]...";
constexpr std::u16string_view kBiosPrompt = u"Boot]: ";
constexpr std::size_t kNpos = std::u16string_view::npos;
// The shortest usable address: six two-character groups and five separators.
constexpr std::size_t kMacLength = 17;
// What the step keeps of the line at most: far more than a switch prints from power-on to its confirmation.
constexpr std::size_t kSeenMax = 256 * 1024;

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

// Where the switch's first confirmation stands in `text`: an "OK", or the colon form of the address that is
// not the switch's echo of the command itself (an address listed in colon form is echoed as "m " and C).
std::size_t firstConfirmation(std::u16string_view text, const Text &c) {
    std::size_t first = text.find(u"OK");
    if (c.empty())
        return first;
    for (auto p = text.find(c); p != kNpos && p < first; p = text.find(c, p + 1))
        if (p < 2 || !(text[p - 1] == u' ' && (text[p - 2] == u'm' || text[p - 2] == u'M')))
            return p;
    return first;
}

void tell(Form1 &f, const Text &text) {
    f.dialogs.msgBox(text, ports::Buttons::Ok, ports::kDefaultTitle);
}

// With the line's pool the rows come from its server; without it, from the folder's list.
bool pooled(const Form1 &f) {
    return f.macPool.pool != nullptr;
}

// The row the switch at hand is written with: row r of the list, or the row the pool gave this bench.
ports::PoolRow rowFor(const Form1 &f, int r) {
    if (pooled(f))
        return f.macPool.row.value_or(ports::PoolRow{});
    return {r, macRowSerial(f, r), macRowAddress(f, r)};
}

Text rowName(const Form1 &f, int r) {
    if (pooled(f)) {
        const auto row = rowFor(f, r);
        return u"MAC池第 " + legacy::plainNumber(static_cast<double>(row.index)) + u" 行的MAC地址 " + row.mac;
    }
    return macRowName(f, r);
}

// MAC mode ends, by the operator or by itself. Machine control stays on: the upgrade takes over from an empty
// pane, so that no script is sent for a prompt that arrived while MAC mode had the line.
void leaveMacMode(Form1 &f) {
    f.ctrlc = false;
    f.macbios = false;
    f.rongchuoos = false;
    f.RichTextBox1.setText(u"");
    f.macLine = {};
    f.macRecord.rewriteRow = -1;
    // The pool keeps the row this bench holds: it is the first one asked for when MAC mode starts again.
    f.macPool.row.reset();
    f.macPool.asked = false;
    f.macPool.shown.clear();
    unitEnd(f, ports::UnitResult::Aborted);
}

void counterNotSaved(Form1 &f) {
    leaveMacMode(f);
    tell(f, u"无法写入MAC地址计数文件 " + f.folder.displayRoot() + u"/macna.txt，已退出MAC模式！已写入 " +
                legacy::plainNumber(f.macna) +
                u" 个MAC地址，记录文件中有最后一行。请检查文件夹是否可写，然后重新启动程序再继续。");
}

// A row the log lists is next and the operator has not chosen to write it again.
void stopAtLoggedRow(Form1 &f, int r) {
    const Text serial = loggedSerial(f, r).value_or(Text());
    const Text name = rowName(f, r);
    leaveMacMode(f);
    tell(f, u"请注意：" + name + u" 在记录文件 macnamac.txt 中已有记录（序列号为 " + serial +
                u"），已退出MAC模式！如需再次写入这个地址，请重新开始MAC模式并选择“是”。");
}

// The pool gave this bench a row whose address this bench's own log lists: the pool and the log disagree,
// and only the administrator can tell which is right.
void stopAtPoolRowLogged(Form1 &f) {
    const Text name = rowName(f, 0);
    leaveMacMode(f);
    tell(f, u"请注意：MAC池给出的" + name +
                u" 在本工位的记录文件 macnamac.txt 中已有记录，已退出MAC模式！请管理员用 skarvel-pool state "
                u"核查这个地址，确认没有写进其他交换机后将这一行作废（spoil），再开始MAC模式。");
}

// With the line's pool: the row for the switch at its BIOS prompt, when the pool has one for this bench now.
// Otherwise nothing is sent, and Label1 says why; the pool's answer brings the step back.
bool poolRowReady(Form1 &f) {
    const auto c = f.macPool.pool->claim();
    // The switch waits at its prompt until the pool gives a row.
    f.macPool.asked = c.state == ports::ClaimState::Waiting || c.state == ports::ClaimState::Unavailable;
    switch (c.state) {
    case ports::ClaimState::Ready:
        f.macPool.row = c.row;
        return true;
    case ports::ClaimState::Waiting:
        f.Label1.Caption = u"正在向MAC池申请MAC地址……";
        return false;
    case ports::ClaimState::Unavailable:
        f.Label1.Caption = c.message;
        f.macPool.shown = c.message;
        return false;
    case ports::ClaimState::Exhausted:
        leaveMacMode(f);
        tell(f, u"请注意：MAC池中已没有空闲的MAC地址，已退出MAC模式！请管理员导入新的MAC地址列表后再开始MAC模"
                u"式。");
        return false;
    }
    return false;
}

void breakIntoBoot(Form1 &f) {
    // A switch booting is not at its prompt: the pool is asked again at the prompt.
    f.macPool.asked = false;
    unitBegin(f, ports::UnitProcedure::Mac);
    unitSwitchSerial(f, switchSerialIn(f.macLine.seen));
    f.MSComm1.Output(legacy::chr(2));
    f.MSComm1.resetOutBuffer();
    app::delay(f, f.hold);
    f.rongchuoos = true;
}

// The switch confirmed the command of row r (with the line's pool: of the pool's row).
void confirm(Form1 &f, int r) {
    f.timers.setEnabled(TimerId::Timer2, false);
    f.RichTextBox1.setText(u"");
    f.surface.cls();
    const ports::PoolRow row = rowFor(f, r);
    // The serial number this switch printed as it booted (what came with the confirmation may already be the
    // next switch's).
    const Text switchSerial = f.units.open ? f.units.record.switchSerial : Text();
    const MacConfirmed done = pooled(f) ? confirmPoolRow(f, row) : confirmMacRow(f, r);
    if (done == MacConfirmed::NotLogged) {
        leaveMacMode(f);
        f.Label1.Caption = u"请注意：MAC地址记录没有写入，现已退出MAC模式！";
        tell(f, u"无法写入MAC地址记录文件 " + f.folder.displayRoot() + u"/macnamac.txt，已退出MAC模式！" +
                    (pooled(f) ? rowName(f, r) + u" "
                               : u"第 " + legacy::plainNumber(r + 1) + u" 个MAC地址 " + row.mac) +
                    u" 已写入交换机但没有记录，计数没有增加。请检查文件后重新写入这台交换机。");
        return;
    }
    // The log has it: now the pool hears of it (kept by the pool until its server takes it).
    if (pooled(f)) {
        f.macPool.pool->confirm(row, switchSerial);
        f.macPool.row.reset();
    }
    unitEnd(f, ports::UnitResult::Done);
    const Text count = legacy::plainNumber(f.macna);
    f.Me.Caption =
        u"Skarvel 串口通信  已写入第 " + count + u" 个MAC地址：" + row.mac + u"序列号为:" + row.serial;
    f.Label1.FontSize = 20;
    f.Label1.Caption = u"已写入第 " + count + u" 个MAC地址：" + row.mac + CRLF + CRLF +
                       u"------序列号为:----------- --" + row.serial;
    f.macbios = false;
    f.rongchuoos = false;
    f.macLine.restartNotice.clear();
    f.Label1.FontSize = 20;
    if (done == MacConfirmed::NotCounted) {
        counterNotSaved(f);
        return;
    }
    // The pool says at the next switch's prompt whether a row is left.
    if (pooled(f))
        return;
    if (f.macna >= f.lmc) {
        tell(f, u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。");
        leaveMacMode(f);
        return;
    }
    const int next = macCurrentRow(f);
    if (!claimMacRow(f, next))
        stopAtLoggedRow(f, next);
}

// The switch restarted while its command of row r waited for the confirmation: `banner` is where the last
// boot banner stands in the step's text.
void restarted(Form1 &f, int r, std::size_t banner) {
    auto &line = f.macLine;
    f.timers.setEnabled(TimerId::Timer2, false);
    f.macbios = false;
    // The row stays this bench's (the pool keeps it claimed): the booting switch gets it again.
    if (!pooled(f))
        takeBackMacRow(f, r);
    line.restartNotice =
        u"注意：交换机在确认" + rowName(f, r) +
        u" 之前重新启动，这个地址没有计入。请检查这台交换机；正在启动的交换机将重新写入这个地址。";
    f.Label1.Caption = line.restartNotice;
    // The booting switch's own text begins after the command: its boot text before the banner is its own.
    line.seen.erase(0, line.stepFrom);
    line.stepFrom = banner + kBootBanner.size();
    breakIntoBoot(f);
}

// The BIOS prompt: the MAC command of row r, or the end of MAC mode when the row cannot be written.
void sendCommand(Form1 &f, int r) {
    auto &line = f.macLine;
    if (pooled(f) && !poolRowReady(f))
        return;
    unitBegin(f, ports::UnitProcedure::Mac);
    unitSwitchSerial(f, switchSerialIn(line.seen));
    f.outs = true;
    const ports::PoolRow row = rowFor(f, r);
    const Text mac = row.mac;
    input::bsfun(f, (legacy::contains(line.seen, u".2.") ? u"M " : u"m ") + mac + CRLF);
    f.timers.setEnabled(TimerId::Timer2, true);
    f.Label1.Caption = u" MAC 正在写入------";
    // Only an address is ever sent as one: six pairs of hexadecimal digits joined by "-" or ":".
    if (!tools::isMacAddress(mac)) {
        f.Label1.Caption = u"请注意：MAC地址错误或没有初始化文本，现已退出MAC模式！";
        leaveMacMode(f);
        // Nothing was sent, so there is nothing to wait for: the error stays in view.
        f.timers.setEnabled(TimerId::Timer2, false);
        return;
    }
    if (pooled(f) ? macAddressLogged(f, mac) : !claimMacRow(f, r)) {
        f.timers.setEnabled(TimerId::Timer2, false);
        pooled(f) ? stopAtPoolRowLogged(f) : stopAtLoggedRow(f, r);
        return;
    }
    unitRow(f, row.index, mac);
    f.events.doEvents();
    // A command cut short (the abort key, the line broke) waits for no confirmation.
    if (!app::sendCutLines(f, u"MAC 命令",
                           {.pause = f.hold, .reset = app::Pacing::Reset::BeforePause, .after = CRLF})
             .whole()) {
        f.timers.setEnabled(TimerId::Timer2, false);
        return;
    }
    f.macbios = true;
    if (!line.restartNotice.empty())
        f.Label1.Caption += CRLF + line.restartNotice;
    // The confirmation is looked for in what the switch sends from now on.
    line.stepFrom = line.seen.size();
}

// A command waits for its confirmation. It counts only when the switch is back at its BIOS prompt after it,
// with no boot banner before: a banner means the switch restarted, and the "OK" of its memory test, which
// comes just before the banner, confirms nothing.
bool awaitConfirmation(Form1 &f, int r) {
    auto &line = f.macLine;
    const std::u16string_view step = std::u16string_view(line.seen).substr(line.stepFrom);
    const std::size_t banner = step.find(kBootBanner);
    const std::u16string_view beforeBoot = step.substr(0, banner);
    const std::size_t c = firstConfirmation(beforeBoot, colonForm(rowFor(f, r).mac));
    const std::size_t prompt = c == kNpos ? kNpos : beforeBoot.find(kBiosPrompt, c);
    if (prompt != kNpos) {
        const std::size_t rest = line.stepFrom + prompt + kBiosPrompt.size();
        confirm(f, r);
        if (f.ctrlc) {
            // The next switch starts after this prompt, and only once it is seen booting.
            line.seen.erase(0, rest);
            line.stepFrom = 0;
            line.bannerNeeded = true;
        }
        return true;
    }
    if (banner == kNpos)
        return false;
    restarted(f, r, step.rfind(kBootBanner));
    return true;
}

// MAC mode with the line's pool: no list of the folder's own; the pool is asked at once for the first
// switch's row.
bool startWithPool(Form1 &f) {
    if (!pooled(f)) {
        f.Label1.Caption = u"MAC池配置有误，MAC模式没有开始！" + CRLF + f.macPool.problem;
        return true;
    }
    leaveMacMode(f);
    f.ctrlc = true;
    readMacLog(f);
    f.Label1.Caption = u"MAC开始导入升级！（MAC池）";
    const auto c = f.macPool.pool->claim();
    if (c.state == ports::ClaimState::Unavailable) {
        f.Label1.Caption += CRLF + c.message;
        f.macPool.shown = c.message;
    }
    return true;
}

} // namespace

void macPoolChanged(Form1 &f) {
    if (!f.ctrlb || !f.ctrlc || !pooled(f))
        return;
    const Text trouble = f.macPool.pool->trouble();
    if (trouble != f.macPool.shown) {
        if (!trouble.empty())
            f.Label1.Caption = trouble;
        else if (!f.macbios)
            f.Label1.Caption = u"MAC池已连上，继续写入MAC地址。";
        f.macPool.shown = trouble;
    }
    // A switch at its prompt waiting for its row gets it now.
    if (!f.macbios)
        macStep(f, u"");
}

bool macModeKey(Form1 &f) {
    if (f.ctrlc) {
        leaveMacMode(f);
        f.Label1.Caption.clear();
        f.Label1.FontSize = 18;
        f.Label1.Caption = u"退出MAC导入升级！";
        return false;
    }
    if (pooled(f) || !f.macPool.problem.empty())
        return startWithPool(f);
    f.printboo = f.disp = f.comp = true;
    if (!tools::query1(f, u"00") || !tools::devision1(f)) {
        f.lmc = 0;
        f.Label1.Caption = u"MAC地址列表没有加载，MAC模式没有开始！";
        return true;
    }
    // The procedure starts from nothing: what the switch printed before MAC mode began drives no step.
    leaveMacMode(f);
    f.ctrlc = true;
    f.Label1.Caption = u"MAC开始导入升级！";
    if (!openMacRecord(f))
        leaveMacMode(f);
    return true;
}

void macStep(Form1 &f, std::u16string_view batch) {
    auto &line = f.macLine;
    line.seen += batch;
    // What the text holds is acted on in order: after a confirmation or a restart, or after the Ctrl+B for a
    // banner, the text behind it may already hold the next banner or the BIOS prompt, and no further output
    // may come to bring the step back (a switch waits at its prompt in silence).
    while (f.ctrlc) {
        const int r = macCurrentRow(f);
        if (f.macbios) {
            if (!awaitConfirmation(f, r))
                break;
            continue;
        }
        const std::u16string_view step = std::u16string_view(line.seen).substr(line.stepFrom);
        const std::size_t banner = step.rfind(kBootBanner);
        if (banner != kNpos) {
            // A switch boots (again): it gets Ctrl+B, and its step begins after the banner.
            line.stepFrom += banner + kBootBanner.size();
            breakIntoBoot(f);
            continue;
        }
        if (legacy::contains(step, kBiosPrompt) && (f.rongchuoos || !line.bannerNeeded))
            sendCommand(f, r);
        break;
    }
    if (line.seen.size() > kSeenMax) {
        const std::size_t cut = line.seen.size() - kSeenMax / 2;
        line.seen.erase(0, cut);
        line.stepFrom = line.stepFrom > cut ? line.stepFrom - cut : 0;
    }
}

void Timer2_Timer(Form1 &f) {
    unitWatchdog(f);
    f.Label1.Caption = u"MAC地址自动化写入中断，请检查重试！";
    f.timers.setEnabled(TimerId::Timer2, false);
}

} // namespace receive
