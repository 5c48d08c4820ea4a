#include "receive/mac.h"

#include "app/sending.h"
#include "app/startup.h"
#include "input/lines.h"
#include "legacy/text.h"
#include "receive/foldermacpool.h"
#include "receive/macrecord.h"
#include "receive/units.h"
#include "tools/maclist.h"

#include <cmath>

namespace receive {

namespace {

using app::Form1;
using app::Text;
using legacy::CRLF;
using Plan = app::Form1::MacLine::Plan;
using ports::ClaimState;
using ports::TimerId;

constexpr std::u16string_view kBootBanner = u"BIOS BOOTING[Ctrl+B Enter BIOS]...";
constexpr std::u16string_view kBiosPrompt = u"Boot]: ";
constexpr std::size_t kNpos = std::u16string_view::npos;
// What the step keeps of the line at most: far more than a switch prints from power-on to its confirmation.
constexpr std::size_t kSeenMax = 256 * 1024;

const Text kUsedUp = u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。";

void tell(Form1 &f, const Text &text) {
    f.dialogs.msgBox(text, ports::Buttons::Ok, ports::kDefaultTitle);
}

bool ask(Form1 &f, const Text &text) {
    return f.dialogs.msgBox(text, ports::Buttons::YesNo, ports::kDefaultTitle, ports::Default::Safe) ==
           ports::Answer::Yes;
}

// With the line's pool the rows come from its server; without it, from the folder's list.
bool pooled(const Form1 &f) {
    return f.macPool.pool != nullptr;
}

FolderMacPool &folderPool(Form1 &f) {
    if (!f.macPool.folder)
        f.macPool.folder = std::make_unique<FolderMacPool>(f);
    return static_cast<FolderMacPool &>(*f.macPool.folder);
}

ports::MacPool &pool(Form1 &f) {
    return pooled(f) ? *f.macPool.pool : folderPool(f);
}

Text rowName(const Form1 &f, const ports::PoolRow &row) {
    if (pooled(f))
        return u"MAC池第 " + legacy::plainNumber(static_cast<double>(row.index)) + u" 行的MAC地址 " + row.mac;
    if (row.index >= 0)
        return u"第 " + legacy::plainNumber(static_cast<double>(row.index + 1)) + u" 个MAC地址 " + row.mac;
    return u"MAC地址 " + row.mac;
}

Text switchName(const Text &serial) {
    return serial.empty() ? Text(u"一台没有显示序列号的交换机") : u"序列号为 " + serial + u" 的交换机";
}

bool sameSerial(const Text &a, const Text &b) {
    return !a.empty() && !b.empty() && legacy::lcase(a) == legacy::lcase(b);
}

// Where the first line that is "OK" on its own (blanks around it allowed) ends, line end included; only a
// line whose end has come counts.
std::size_t okLineEnd(std::u16string_view text) {
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find_first_of(u"\r\n", from);
        if (end == kNpos)
            return kNpos;
        std::u16string_view line = text.substr(from, end - from);
        while (!line.empty() && (line.front() == u' ' || line.front() == u'\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == u' ' || line.back() == u'\t'))
            line.remove_suffix(1);
        if (line == u"OK")
            return end + 1;
        from = end + 1;
    }
    return kNpos;
}

// Where the address `key` (lower-case colon form) ends where the switch shows it in `lower` (the reply in
// lower case), not counting the echo of the command itself ("m " and the address listed in colon form).
std::size_t addressShownEnd(std::u16string_view lower, const Text &key) {
    for (auto p = lower.find(key); p != kNpos; p = lower.find(key, p + 1))
        if (p < 2 || !(lower[p - 1] == u' ' && lower[p - 2] == u'm'))
            return p + key.size();
    return kNpos;
}

// The line of the reply that says the write failed, if one does.
std::optional<Text> failureLine(std::u16string_view reply, std::u16string_view lower) {
    std::size_t at = kNpos;
    for (const std::u16string_view word : {u"fail", u"error", u"错误", u"失败"})
        at = std::min(at, lower.find(word));
    if (at == kNpos)
        return std::nullopt;
    const std::size_t start = reply.find_last_of(u"\r\n", at);
    const std::size_t from = start == kNpos ? 0 : start + 1;
    const std::size_t end = std::min(reply.find_first_of(u"\r\n", at), reply.size());
    return Text(reply.substr(from, end - from));
}

void breakIntoBoot(Form1 &f) {
    // A switch booting is not at its prompt: the pool is asked again at the prompt.
    f.macPool.asked = false;
    unitBegin(f, ports::UnitProcedure::Mac);
    f.MSComm1.Output(legacy::chr(2));
    f.MSComm1.resetOutBuffer();
    app::delay(f, f.hold);
    f.rongchuoos = true;
}

// The switch at its prompt is left alone: it is not written, and the next switch is taken once it is seen
// booting.
void skipSwitch(Form1 &f, const Text &why) {
    auto &line = f.macLine;
    line.plan = Plan::Skip;
    line.bannerNeeded = true;
    line.identityFrom = line.seen.size();
    f.rongchuoos = false;
    f.macPool.asked = false;
    f.Label1.Caption = why;
}

void counterNotSaved(Form1 &f) {
    leaveMacMode(f);
    tell(f, u"无法写入MAC地址计数文件 " + f.folder.displayRoot() + u"/macna.txt，已退出MAC模式！已写入 " +
                legacy::plainNumber(f.macna) +
                u" 个MAC地址，记录文件中有最后一行。请检查文件夹是否可写，然后重新启动程序再继续。");
}

// The switch confirmed the bound row. `running`: MAC mode runs (else it is suspended, and only the count and
// the records are done).
void confirmed(Form1 &f, bool running) {
    const auto bound = *f.macRecord.bound;
    const ports::PoolRow &row = bound.row;
    f.timers.setEnabled(TimerId::MacWatchdog, false);
    f.macbios = false;
    if (running) {
        f.RichTextBox1.setText(u"");
        f.surface.cls();
    }
    const ports::SwitchMark on{bound.to.serial, macNow(f)};
    if (!logConfirmed(f, row, on)) {
        // The switch holds the address and the binding stays: the next start finds it bound to this switch.
        if (running)
            leaveMacMode(f);
        f.Label1.Caption = u"请注意：MAC地址记录没有写入，现已退出MAC模式！";
        tell(f, u"无法写入MAC地址记录文件 " + f.folder.displayRoot() + u"/macnamac.txt，已退出MAC模式！" +
                    rowName(f, row) +
                    u" 已写入交换机但没有记录，计数没有增加。请检查文件后重新写入这台交换机。");
        return;
    }
    // The log has it: now the pool hears of it (kept by the pool until its server takes it). With the line's
    // pool the counter counts the addresses this bench wrote.
    bool counted = pool(f).confirm(row, on);
    if (pooled(f)) {
        f.macna = std::nearbyint(f.macna) + 1;
        counted = saveMacCounter(f) && counted;
    }
    unbindRow(f);
    f.macPool.row.reset();
    unitRow(f, row.index, row.mac);
    unitSwitchSerial(f, on.serial);
    unitEnd(f, ports::UnitResult::Done);
    const Text count = legacy::plainNumber(f.macna);
    f.Me.Caption =
        u"Skarvel 串口通信  已写入第 " + count + u" 个MAC地址：" + row.mac + u"序列号为:" + row.serial;
    f.Label1.FontSize = 20;
    f.Label1.Caption = u"已写入第 " + count + u" 个MAC地址：" + row.mac + CRLF + CRLF +
                       u"------序列号为:----------- --" + row.serial;
    if (!running)
        f.Label1.Caption += CRLF + u"（这台交换机的确认在MAC模式暂停时到达，已计入。）";
    f.rongchuoos = false;
    f.macLine.notice.clear();
    f.Label1.FontSize = 20;
    if (!counted) {
        counterNotSaved(f);
        return;
    }
    // The pool says at the next switch's prompt whether a row is left.
    if (running && !pooled(f) && folderPool(f).usedUp()) {
        tell(f, kUsedUp);
        leaveMacMode(f);
    }
}

// The switch reported that the write failed: nothing is counted, and the row stays bound to this switch.
void failed(Form1 &f, const Text &reply) {
    auto &line = f.macLine;
    f.timers.setEnabled(TimerId::MacWatchdog, false);
    f.macbios = false;
    f.rongchuoos = false;
    line.bannerNeeded = true;
    line.stepFrom = line.seen.size();
    line.identityFrom = line.commandAt;
    line.notice.clear();
    f.Label1.Caption = u"交换机报告MAC地址写入失败：" + reply + CRLF + rowName(f, f.macRecord.bound->row) +
                       u" 没有计入。请检查这台交换机，重新启动后将再次写入这个地址。";
}

// The switch restarted (or another one booted) while the command awaited its confirmation; `banner` is where
// the first boot banner after the command stands.
void restarted(Form1 &f) {
    auto &line = f.macLine;
    f.timers.setEnabled(TimerId::MacWatchdog, false);
    f.macbios = false;
    line.notice =
        u"注意：交换机在确认" + rowName(f, f.macRecord.bound->row) +
        u" 之前重新启动，这个地址没有计入。正在启动的交换机如果是收到这个地址的那一台，将再次写入这个地址。";
    f.Label1.Caption = line.notice;
    // The booting switch's own text begins after the command.
    line.stepFrom = line.commandAt;
    line.identityFrom = line.commandAt;
}

// A command awaits its confirmation: what came after it confirms it, reports a failure, or shows the switch
// booting. False when nothing of it came yet.
bool awaitConfirmation(Form1 &f, bool running) {
    auto &line = f.macLine;
    if (!f.macRecord.bound) {
        f.macbios = false;
        return true;
    }
    const std::u16string_view reply = std::u16string_view(line.seen).substr(line.commandAt);
    const std::size_t banner = reply.find(kBootBanner);
    const std::u16string_view before = reply.substr(0, banner);
    const Text lower = legacy::lcase(before);
    if (const auto failure = failureLine(before, lower)) {
        failed(f, *failure);
        return true;
    }
    const auto key = tools::macKey(f.macRecord.bound->row.mac).value_or(Text());
    const std::size_t end = std::min(okLineEnd(before), key.empty() ? kNpos : addressShownEnd(lower, key));
    if (end != kNpos) {
        const std::size_t rest = line.commandAt + end;
        confirmed(f, running);
        // The next switch starts after the confirmation, and only once it is seen booting.
        line.seen.erase(0, rest);
        line.stepFrom = line.identityFrom = line.commandAt = 0;
        line.bannerNeeded = true;
        line.plan = Plan::None;
        return true;
    }
    if (banner == kNpos)
        return false;
    restarted(f);
    return true;
}

// The row goes out to the switch `to`: bound on the disk, then the command.
void sendRow(Form1 &f, const ports::PoolRow &row, const ports::SwitchMark &to) {
    auto &line = f.macLine;
    f.outs = true;
    input::bsfun(f, (legacy::contains(line.seen, u".2.") ? u"M " : u"m ") + row.mac + CRLF);
    f.timers.setEnabled(TimerId::MacWatchdog, true);
    f.Label1.Caption = u" MAC 正在写入------";
    // Only an address is ever sent as one: six pairs of hexadecimal digits joined by "-" or ":".
    if (!tools::isMacAddress(row.mac)) {
        f.Label1.Caption = u"请注意：MAC地址错误或没有初始化文本，现已退出MAC模式！";
        leaveMacMode(f);
        // Nothing was sent, so there is nothing to wait for: the error stays in view.
        f.timers.setEnabled(TimerId::MacWatchdog, false);
        return;
    }
    if (!bindRow(f, row, to)) {
        f.timers.setEnabled(TimerId::MacWatchdog, false);
        leaveMacMode(f);
        tell(f, u"无法写入文件 " + f.folder.displayRoot() + u"/macsent.txt（记录发给哪台交换机），没有发送" +
                    rowName(f, row) + u"，已退出MAC模式！请检查文件夹是否可写。");
        return;
    }
    f.macPool.row = row;
    f.macPool.asked = false;
    unitRow(f, row.index, row.mac);
    unitSwitchSerial(f, to.serial);
    f.events.doEvents();
    // A command cut short (the abort key, the line broke) waits for no confirmation.
    if (!app::sendCutLines(f, u"MAC 命令",
                           {.pause = f.hold, .reset = app::Pacing::Reset::BeforePause, .after = CRLF})
             .whole()) {
        f.timers.setEnabled(TimerId::MacWatchdog, false);
        return;
    }
    f.macbios = true;
    line.plan = Plan::None;
    if (!line.notice.empty())
        f.Label1.Caption += CRLF + line.notice;
    // The confirmation is looked for in what the switch sends from now on, and the switch booting after it
    // is known by what it prints from now on.
    line.commandAt = line.identityFrom = line.stepFrom = line.seen.size();
}

// The bound row's switch is gone without confirming it: the row is in doubt and goes to no switch.
bool putInDoubt(Form1 &f, const Text &serial) {
    auto &line = f.macLine;
    const auto bound = *f.macRecord.bound;
    const Text now = macNow(f);
    if (!recordInDoubt(f, bound, now)) {
        leaveMacMode(f);
        tell(f, u"无法写入文件 " + f.folder.displayRoot() +
                    u"/macdoubt.txt（存疑的MAC地址），已退出MAC模式！" + rowName(f, bound.row) + u" 已发给" +
                    switchName(bound.to.serial) +
                    u"而没有得到确认，不能再写给别的交换机。请检查文件夹是否可写。");
        return false;
    }
    pool(f).inDoubt(bound.row, bound.to, now);
    // The switch it was sent to is done with: its record says the row is in doubt.
    if (f.units.open) {
        unitRow(f, bound.row.index, bound.row.mac);
        if (f.units.record.switchSerial.empty())
            unitSwitchSerial(f, bound.to.serial);
        unitEnd(f, ports::UnitResult::Doubt);
    }
    unbindRow(f);
    f.macPool.row.reset();
    unitBegin(f, ports::UnitProcedure::Mac);
    line.notice =
        u"注意：" + rowName(f, bound.row) + u" 已于 " + bound.to.time + u" 发给" +
        switchName(bound.to.serial) + u"，没有得到确认；现在到了另一台交换机" +
        (serial.empty() ? Text() : u"（序列号为 " + serial + u"）") +
        u"。这个地址记为存疑（记录在 macdoubt.txt 中），不再写给任何交换机；这台交换机写入下一个地址。";
    f.Label1.Caption = line.notice;
    line.doubt = u"存疑：" + bound.row.mac + u" 已发给" + switchName(bound.to.serial) + u"而未确认，不再使用";
    return true;
}

// Which row the switch at its prompt gets, asked once per prompt: its bound row again, a row of the pool,
// or none.
void decide(Form1 &f, const Text &serial) {
    auto &line = f.macLine;
    auto &rec = f.macRecord;
    unitBegin(f, ports::UnitProcedure::Mac);
    bool wasBound = false;
    if (rec.bound) {
        wasBound = true;
        const auto &b = *rec.bound;
        bool same = sameSerial(b.to.serial, serial);
        if (!same && (b.to.serial.empty() || serial.empty()))
            same = ask(f, u"MAC地址 " + b.row.mac + u"（" + rowName(f, b.row) + u"）已于 " + b.to.time +
                              u" 发给" + switchName(b.to.serial) +
                              u"，还没有得到确认。现在到了 BIOS 提示的交换机" +
                              (serial.empty() ? Text(u"没有显示序列号") : u"序列号为 " + serial) + u"。" +
                              CRLF + u"它和收到这个地址的交换机是同一台交换机吗？" + CRLF +
                              u"选择“是”：再次写入这个地址；选择“否”：这个地址记为存疑，不再写给任何交换机，"
                              u"这台交换机写入下一个地址。");
        if (same) {
            line.plan = Plan::Resend;
            line.planRow = b.row;
            line.planTo = {serial.empty() ? b.to.serial : serial, macNow(f)};
            return;
        }
        if (!putInDoubt(f, serial))
            return;
    }
    if (!rec.log.empty() && !wasBound) {
        const auto &last = rec.log.back();
        if (sameSerial(last.switchSerial, serial)) {
            unitDrop(f);
            skipSwitch(f, u"这台交换机（序列号为 " + serial + u"）已写入MAC地址 " + last.mac +
                              (last.time.empty() ? Text() : u"（" + last.time + u"）") +
                              u"，不再写入。请换下一台交换机。");
            return;
        }
        if (serial.empty() &&
            !ask(f, u"上一台交换机已写入MAC地址 " + last.mac + u"（" +
                        (last.switchSerial.empty() ? Text(u"没有显示序列号")
                                                   : u"序列号为 " + last.switchSerial) +
                        (last.time.empty() ? Text() : u"，" + last.time) +
                        u"）。现在到了 BIOS 提示的交换机没有显示序列号。" + CRLF + u"这是一台新的交换机吗？" +
                        CRLF +
                        u"选择“是”：写入下一个地址；选择“否”：这是刚才那台交换机，它已有地址，不再写入。")) {
            unitDrop(f);
            skipSwitch(f, u"这台交换机已有MAC地址 " + last.mac + u"，不再写入。请换下一台交换机。");
            return;
        }
    }
    unitSwitchSerial(f, serial);
    line.plan = Plan::Claim;
}

void atPrompt(Form1 &f);

// The pool's answer for the switch at its prompt.
void answered(Form1 &f, const ports::Claim &c, const Text &serial) {
    auto &line = f.macLine;
    // The switch waits at its prompt until the pool gives a row.
    f.macPool.asked = c.state == ClaimState::Waiting || c.state == ClaimState::Unavailable;
    switch (c.state) {
    case ClaimState::Ready:
        if (pooled(f) && line.plan == Plan::Claim && loggedAddress(f, c.row.mac)) {
            // The pool gave a row whose address this bench's own log lists: the pool and the log disagree,
            // and only the administrator can tell which is right.
            leaveMacMode(f);
            tell(f,
                 u"请注意：MAC池给出的" + rowName(f, c.row) +
                     u" 在本工位的记录文件 macnamac.txt 中已有记录，已退出MAC模式！请管理员用 skarvel-pool "
                     u"state 核查这个地址，确认没有写进其他交换机后将这一行作废（spoil），再开始MAC模式。");
            return;
        }
        sendRow(f, c.row, line.plan == Plan::Resend ? line.planTo : ports::SwitchMark{serial, macNow(f)});
        return;
    case ClaimState::Waiting:
        f.Label1.Caption = u"正在向MAC池申请MAC地址……";
        return;
    case ClaimState::Unavailable:
        f.Label1.Caption = c.message;
        f.macPool.shown = c.message;
        return;
    case ClaimState::Written:
        if (ask(f, u"序列号为 " + serial + u" 的交换机已写入过MAC地址 " + c.row.mac +
                       (c.mark.time.empty() ? Text() : u"（" + c.mark.time + u"）") + u"。" + CRLF +
                       u"要再次写入这个地址吗？" + CRLF +
                       u"选择“是”：再次写入同一个地址；选择“否”：不写入这台交换机。")) {
            line.plan = Plan::Resend;
            line.planRow = c.row;
            line.planTo = {serial, macNow(f)};
            answered(f, pool(f).bind(c.row, line.planTo), serial);
            return;
        }
        unitEnd(f, ports::UnitResult::Aborted);
        skipSwitch(f,
                   u"这台交换机（序列号为 " + serial + u"）已有MAC地址 " + c.row.mac + u"，没有再次写入。");
        return;
    case ClaimState::NotListed:
        unitEnd(f, ports::UnitResult::Aborted);
        skipSwitch(f, c.message);
        return;
    case ClaimState::Sent:
        if (loggedAddress(f, c.row.mac)) {
            // Confirmed and logged before the program stopped, and the pool did not hear of it then.
            pool(f).confirm(c.row, c.mark);
            line.plan = Plan::Claim;
            answered(f, pool(f).claim(serial), serial);
            return;
        }
        // The pool knows of a row this bench sent and the folder's binding does not: it is bound all the
        // same, and the switch at hand is asked about it.
        if (!bindRow(f, c.row, c.mark)) {
            leaveMacMode(f);
            tell(f, u"无法写入文件 " + f.folder.displayRoot() + u"/macsent.txt，已退出MAC模式！");
            return;
        }
        line.plan = Plan::None;
        atPrompt(f);
        return;
    case ClaimState::Exhausted:
        leaveMacMode(f);
        tell(f, pooled(f) ? u"请注意：MAC池中已没有空闲的MAC地址，已退出MAC模式！请管理员导入新的MAC地址列表"
                            u"后再开始MAC模"
                            u"式。"
                          : kUsedUp);
        return;
    case ClaimState::Stop:
        if (line.plan == Plan::Resend && f.macRecord.bound && f.macRecord.bound->row == c.row) {
            // The row is no longer this bench's: it is never sent, and what the switch holds is in doubt.
            recordInDoubt(f, *f.macRecord.bound, macNow(f));
            unbindRow(f);
            unitEnd(f, ports::UnitResult::Doubt);
            skipSwitch(f, c.message);
            return;
        }
        leaveMacMode(f);
        tell(f, c.message);
        return;
    }
}

// The switch is at its BIOS prompt and no command awaits a confirmation.
void atPrompt(Form1 &f) {
    auto &line = f.macLine;
    const Text serial = switchSerialIn(std::u16string_view(line.seen).substr(line.identityFrom));
    if (line.plan == Plan::None)
        decide(f, serial);
    if (!f.ctrlc)
        return;
    switch (line.plan) {
    case Plan::None:
        // Decided and put in doubt, then the folder could not be written: MAC mode has ended.
        return;
    case Plan::Skip:
        return;
    case Plan::Resend:
        answered(f, pool(f).bind(line.planRow, line.planTo), serial);
        return;
    case Plan::Claim:
        answered(f, pool(f).claim(serial), serial);
        return;
    }
}

// A confirmation the pool's records show was logged before the program stopped: the binding was not cleared
// then. It is counted now (the pool takes a repeated confirmation as the same one).
void settleLoggedBinding(Form1 &f) {
    const auto &bound = f.macRecord.bound;
    if (!bound || f.macbios || !loggedAddress(f, bound->row.mac))
        return;
    pool(f).confirm(bound->row, bound->to);
    unbindRow(f);
}

void trimSeen(Form1 &f) {
    auto &line = f.macLine;
    if (line.seen.size() <= kSeenMax)
        return;
    const std::size_t cut = line.seen.size() - kSeenMax / 2;
    line.seen.erase(0, cut);
    for (std::size_t *p : {&line.stepFrom, &line.identityFrom, &line.commandAt})
        *p = *p > cut ? *p - cut : 0;
}

} // namespace

void leaveMacMode(Form1 &f, bool clearPane) {
    f.ctrlc = false;
    f.rongchuoos = false;
    if (clearPane)
        f.RichTextBox1.setText(u"");
    auto &line = f.macLine;
    if (f.macbios) {
        // The command's reply is still awaited, whatever comes now: only the prompt's decision is gone.
        line.plan = Plan::None;
        line.bannerNeeded = false;
    } else {
        line = {};
        // The switch at hand is left as it is.
        unitEnd(f, ports::UnitResult::Aborted);
    }
    // The pool keeps the row this bench holds.
    f.macPool.row.reset();
    f.macPool.asked = false;
    f.macPool.shown.clear();
}

void macLineBroken(Form1 &f) {
    auto &line = f.macLine;
    line.identityFrom = line.stepFrom = line.seen.size();
    line.plan = Plan::None;
}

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
    if (!pooled(f) && !f.macPool.problem.empty()) {
        f.Label1.Caption = u"MAC池配置有误，MAC模式没有开始！" + CRLF + f.macPool.problem;
        return true;
    }
    // Without its records MAC writing cannot tell which address is on which switch: it does not start.
    if (const auto unread = readMacRecords(f); !unread.empty()) {
        Text names;
        for (const auto &n : unread)
            names += (names.empty() ? u"" : u"、") + n;
        f.Label1.Caption = u"MAC模式没有开始：记录文件 " + names +
                           u" 在程序文件夹中，但无法读取（不是普通文件，或没有读取权限）。" +
                           u"它记着哪些MAC地址已经写到哪台交换机上；不读它，同一个地址可能写到两台交换机上。"
                           u"请检查这个文件后再试。";
        return true;
    }
    const auto opened = pool(f).open();
    if (!opened.ok) {
        if (!opened.notice.empty())
            f.Label1.Caption = opened.notice;
        return true;
    }
    // The procedure starts from nothing: what the switch printed before MAC mode began drives no step (a
    // command still awaiting its confirmation goes on waiting for it).
    leaveMacMode(f);
    f.ctrlc = true;
    f.Label1.Caption = pooled(f) ? u"MAC开始导入升级！（MAC池）" : u"MAC开始导入升级！";
    if (!opened.notice.empty())
        f.Label1.Caption += CRLF + opened.notice;
    settleLoggedBinding(f);
    return true;
}

void macStep(Form1 &f, std::u16string_view batch) {
    auto &line = f.macLine;
    line.seen += batch;
    // What the text holds is acted on in order: after a confirmation or a restart, or after the Ctrl+B for a
    // banner, the text behind it may already hold the next banner or the BIOS prompt, and no further output
    // may come to bring the step back (a switch waits at its prompt in silence).
    while (f.ctrlc) {
        if (f.macbios) {
            if (!awaitConfirmation(f, true))
                break;
            continue;
        }
        const std::u16string_view step = std::u16string_view(line.seen).substr(line.stepFrom);
        const std::size_t banner = step.rfind(kBootBanner);
        if (banner != kNpos) {
            // A switch boots (again): it gets Ctrl+B, and its step begins after the banner; whatever was
            // decided at its last prompt is gone.
            line.stepFrom += banner + kBootBanner.size();
            line.plan = Plan::None;
            line.bannerNeeded = false;
            breakIntoBoot(f);
            continue;
        }
        if (legacy::contains(step, kBiosPrompt) && (f.rongchuoos || !line.bannerNeeded))
            atPrompt(f);
        break;
    }
    trimSeen(f);
}

void macWatch(Form1 &f, std::u16string_view batch) {
    if (!f.macbios || (f.ctrlb && f.ctrlc))
        return;
    f.macLine.seen += batch;
    awaitConfirmation(f, false);
    trimSeen(f);
}

void Timer2_Timer(Form1 &f) {
    unitWatchdog(f);
    f.Label1.Caption = u"MAC地址自动化写入中断，请检查重试！";
    f.timers.setEnabled(TimerId::MacWatchdog, false);
}

} // namespace receive
