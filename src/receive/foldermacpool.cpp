/*
 * FolderMacPool serves MAC rows straight from the form's state: list rows, the counter macna, and
 * the records in macRecord. open must run first. It checks the list, recovers or checks the
 * counter, and may mark one logged row for rewriting. claim then picks a row for each switch, bind
 * finds a resent row again by its address, and confirm and inDoubt move the counter forward and
 * save it. keyedBySerial is recomputed from the log on every call, and it decides whether rows go
 * in list order or by switch serial.
 */
#include "receive/foldermacpool.h"

#include "legacy/text.h"
#include "receive/macrecord.h"
#include "tools/maclist.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace receive {

namespace {

using app::Text;
using legacy::CRLF;
using legacy::plainNumber;

// Defaults let each caller pass only the fields its state uses.
ports::Claim answer(ports::ClaimState state, ports::PoolRow row = {}, ports::SwitchMark mark = {},
                    Text message = {}) {
    return {state, std::move(row), std::move(mark), std::move(message)};
}

} // namespace

ports::PoolRow FolderMacPool::row(int r) const {
    return {r, macRowSerial(m_f, r), macRowAddress(m_f, r)};
}

// An empty address is never logged, and the partial lines are not checked for it. A partial line
// counts only as a strict prefix. For example, "S1\tAA-B" matches row "S1" with address "AA-BB-…",
// and the serial is taken up to the TAB. A partial line's time is never set.
bool FolderMacPool::rowLogged(int r, Text *serial, Text *time) const {
    const Text address = macRowAddress(m_f, r);
    if (address.empty())
        return false;
    if (const auto *e = loggedAddress(m_f, address)) {
        if (serial)
            *serial = e->serial;
        if (time)
            *time = e->time;
        return true;
    }
    // A line cut off while it was written still names its row by the serial, the TAB and the address's start.
    const Text line = macRowSerial(m_f, r) + u"\t" + address;
    for (const Text &cut : m_f.macRecord.partial)
        if (cut.size() < line.size() && line.compare(0, cut.size(), cut) == 0) {
            if (serial)
                *serial = cut.substr(0, cut.find(u'\t'));
            return true;
        }
    return false;
}

int FolderMacPool::rowOfSerial(std::u16string_view serial) const {
    // An empty serial never matches. Serials are compared ignoring case, and the first matching
    // row wins.
    if (serial.empty())
        return -1;
    const Text wanted = legacy::lcase(serial);
    for (int r = 0; r < m_f.lmc; ++r)
        if (legacy::lcase(macRowSerial(m_f, r)) == wanted)
            return r;
    return -1;
}

int FolderMacPool::rowOfAddress(std::u16string_view mac) const {
    // Addresses are compared by their macKey. An address without a key gives -1, and list rows
    // without one never match.
    const auto key = tools::macKey(mac);
    if (!key)
        return -1;
    for (int r = 0; r < m_f.lmc; ++r)
        if (tools::macKey(macRowAddress(m_f, r)) == key)
            return r;
    return -1;
}

bool FolderMacPool::keyedBySerial() const {
    // One log entry is enough: its switch serial must equal its row serial, ignoring case, and
    // must still name a row of the list.
    for (const auto &e : m_f.macRecord.log)
        if (!e.switchSerial.empty() && legacy::lcase(e.switchSerial) == legacy::lcase(e.serial) &&
            rowOfSerial(e.switchSerial) >= 0)
            return true;
    return false;
}

int FolderMacPool::rowAfterRecords() const {
    // Returns one past the highest row that is logged or in doubt, not how many such rows there
    // are. Rows 0 and 4 logged gives 5; none gives 0.
    int next = 0;
    for (int r = 0; r < m_f.lmc; ++r)
        if (rowLogged(r) || addressInDoubt(m_f, macRowAddress(m_f, r)))
            next = r + 1;
    return next;
}

bool FolderMacPool::saveCounter() {
    return saveMacCounter(m_f);
}

bool FolderMacPool::usedUp() const {
    // In list order only the counter decides. When keyed by serial, any row that is neither logged
    // nor in doubt is still free.
    if (!keyedBySerial())
        return m_f.macna >= m_f.lmc;
    for (int r = 0; r < m_f.lmc; ++r)
        if (!rowLogged(r) && !addressInDoubt(m_f, macRowAddress(m_f, r)))
            return false;
    return true;
}

ports::MacPool::Opened FolderMacPool::open() {
    auto &f = m_f;
    f.printboo = f.disp = f.comp = true;
    // On failure lmc is set to 0, so no row lookup finds anything.
    if (!tools::query1(f, u"00") || !tools::devision1(f)) {
        f.lmc = 0;
        return {false, u"MAC地址列表没有加载，MAC模式没有开始！"};
    }
    // One address, one switch: a list that holds an address twice would give it to two.
    std::unordered_map<Text, int> seen;
    // Rows without a key are skipped. Only the first repeat is reported, with 1-based numbers:
    // indices 1 and 6 are shown as rows 2 and 7.
    for (int r = 0; r < f.lmc; ++r) {
        const auto key = tools::macKey(macRowAddress(f, r));
        if (!key)
            continue;
        const auto [it, fresh] = seen.emplace(*key, r);
        if (!fresh) {
            const int first = it->second;
            f.lmc = 0;
            return {false, u"MAC地址列表 MACautro.txt 中第 " + plainNumber(first + 1) + u" 行（序列号 " +
                               macRowSerial(f, first) + u"，" + macRowAddress(f, first) + u"）和第 " +
                               plainNumber(r + 1) + u" 行（序列号 " + macRowSerial(f, r) + u"，" +
                               macRowAddress(f, r) +
                               u"）是同一个MAC地址，MAC模式没有开始！请改正列表后再开始MAC模式。"};
        }
    }
    // A Yes from an earlier open does not carry over.
    f.macRecord.rewriteRow = -1;
    Text notice;
    // The mode still opens when the recovered counter could not be saved; only the notice changes.
    // It does not open when the records already cover the whole list.
    if (!f.macRecord.counterRead || macCurrentRow(f) < 0) {
        // A lost or damaged counter: the records tell how far the list was used.
        f.macna = rowAfterRecords();
        const bool saved = saveCounter();
        if (f.macna >= f.lmc) {
            f.dialogs.msgBox(u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。",
                             ports::Buttons::Ok, ports::kDefaultTitle);
            return {false, {}};
        }
        notice = u"注意：没有读到 macna.txt 中的MAC地址计数；按记录文件 macnamac.txt 和 macdoubt.txt，从第 " +
                 plainNumber(f.macna + 1) + u" 个MAC地址继续" +
                 (saved ? Text(u"。") : u"（计数文件无法写入，请检查文件夹是否可写）。");
        return {true, notice};
    }
    const int r = macCurrentRow(f);
    Text serial;
    // If the counter's row is not logged, the mode opens with no notice.
    if (!rowLogged(r, &serial))
        return {true, {}};
    const int next = rowAfterRecords();
    const auto choice = f.dialogs.msgBox(
        macRowName(f, r) + u" 已经写入过交换机（记录文件 macnamac.txt 中的序列号为 " + serial + u"）。" +
            CRLF + u"选择“是”：再次写入这个地址（重新写入同一台交换机）；" + CRLF +
            u"选择“否”：接着记录文件中最后写入的地址，从第 " + plainNumber(next + 1) + u" 个MAC地址继续。",
        ports::Buttons::YesNo, ports::kDefaultTitle, ports::Default::Safe);
    if (choice == ports::Answer::Yes) {
        // claim hands out this logged row once; confirm clears the mark again.
        f.macRecord.rewriteRow = r;
        return {true, u"注意：将再次写入" + macRowName(f, r) + u"。"};
    }
    // On No, a failed save is only reported, and the mode still opens unless the counter is now
    // past the list.
    f.macna = next;
    if (!saveCounter())
        f.dialogs.msgBox(u"无法写入MAC地址计数文件 " + f.folder.displayRoot() + u"/macna.txt。计数现为 " +
                             plainNumber(f.macna) + u"，请检查文件夹是否可写。",
                         ports::Buttons::Ok, ports::kDefaultTitle);
    if (next >= f.lmc) {
        f.dialogs.msgBox(u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。",
                         ports::Buttons::Ok, ports::kDefaultTitle);
        return {false, {}};
    }
    // plainNumber(next) is the counter's value, and next + 1 is the 1-based row it points at.
    return {true, u"注意：" + macRowName(f, r) + u" 已有记录，计数已按记录文件改为 " + plainNumber(next) +
                      u"，从第 " + plainNumber(next + 1) + u" 个MAC地址继续。"};
}

ports::Claim FolderMacPool::claim(std::u16string_view switchSerial) {
    auto &f = m_f;
    const bool keyed = keyedBySerial();
    if (!switchSerial.empty()) {
        // A row named by the switch's serial is Written if logged, refused if in doubt, and Ready
        // otherwise.
        if (const int r = rowOfSerial(switchSerial); r >= 0) {
            Text time;
            if (rowLogged(r, nullptr, &time))
                return answer(ports::ClaimState::Written, row(r), {Text(switchSerial), time});
            if (addressInDoubt(f, macRowAddress(f, r)))
                return answer(
                    ports::ClaimState::NotListed, {}, {},
                    u"这台交换机（序列号 " + Text(switchSerial) + u"）在列表中的" + macRowName(f, r) +
                        u" 记为存疑（macdoubt.txt），没有写入。请核查这个地址是否已在别的交换机上。");
            return answer(ports::ClaimState::Ready, row(r));
        }
        if (keyed)
            return answer(
                ports::ClaimState::NotListed, {}, {},
                u"这台交换机的序列号 " + Text(switchSerial) +
                    u" 不在MAC地址列表 MACautro.txt 中，没有写入。列表按交换机的序列号分配地址，请检查"
                    u"交换机和列表。");
        // In list order, a switch the log already records gets its logged row back. The index
        // comes from rowOfAddress, which is -1 if the address has left the list.
        if (const auto *e = loggedSwitch(f, switchSerial))
            return answer(ports::ClaimState::Written, {rowOfAddress(e->mac), e->serial, e->mac},
                          {e->switchSerial, e->time});
    } else if (keyed) {
        return answer(ports::ClaimState::NotListed, {}, {},
                      Text(u"这台交换机没有显示序列号，而MAC地址列表按交换机的序列号分配地址，没有写入。"));
    }
    // Rows in doubt are skipped from the counter's row on. With the counter at row 3 and rows 3
    // and 4 in doubt, row 5 is claimed.
    int r = macCurrentRow(f);
    while (r >= 0 && r < f.lmc && addressInDoubt(f, macRowAddress(f, r)))
        ++r;
    // A row beyond the list holds no address: the MAC step refuses it as it refuses any row that is none.
    if (r < 0 || r >= f.lmc)
        return answer(ports::ClaimState::Ready, row(r));
    Text serial;
    // Only the row chosen for rewriting at open may be logged and still handed out.
    if (f.macRecord.rewriteRow != r && rowLogged(r, &serial))
        return answer(ports::ClaimState::Stop, row(r), {},
                      u"请注意：" + macRowName(f, r) + u" 在记录文件 macnamac.txt 中已有记录（序列号为 " +
                          serial + u"），已退出MAC模式！如需再次写入这个地址，请重新开始MAC模式并选择“是”。");
    return answer(ports::ClaimState::Ready, row(r));
}

ports::Claim FolderMacPool::bind(const ports::PoolRow &r, const ports::SwitchMark &) {
    // The address belongs to the switch it goes to again, wherever the list holds it now.
    const int at = rowOfAddress(r.mac);
    if (at < 0)
        return answer(ports::ClaimState::Stop, r, {},
                      u"请注意：MAC地址 " + r.mac + u" 已不在MAC地址列表 MACautro.txt 中，没有再次写入。");
    return answer(ports::ClaimState::Ready, row(at));
}

bool FolderMacPool::confirm(const ports::PoolRow &r, const ports::SwitchMark &) {
    // Clearing the mark once the row is confirmed keeps it from being rewritten a second time.
    if (m_f.macRecord.rewriteRow == r.index)
        m_f.macRecord.rewriteRow = -1;
    if (r.index >= 0)
        m_f.macna = std::max(std::nearbyint(m_f.macna), static_cast<double>(r.index + 1));
    return saveCounter();
}

void FolderMacPool::inDoubt(const ports::PoolRow &r, const ports::SwitchMark &, std::u16string_view) {
    // The counter moves past a row put in doubt, so list order never hands that row out again. The
    // result of the save is not checked here.
    if (r.index >= 0 && r.index + 1 > m_f.macna) {
        m_f.macna = static_cast<double>(r.index + 1);
        saveCounter();
    }
}

} // namespace receive
