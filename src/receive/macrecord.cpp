#include "receive/macrecord.h"

#include "legacy/text.h"

#include <cmath>

namespace receive {

namespace {

using app::Form1;
using app::Text;
using legacy::CRLF;

const Text kCounterFile = u"/macna.txt";
const Text kLogFile = u"/macnamac.txt";
// A whole address: six two-character groups and five separators.
constexpr std::size_t kAddressLength = 17;

void tell(Form1 &f, const Text &text) {
    f.dialogs.msgBox(text, ports::Buttons::Ok, ports::kDefaultTitle);
}

Text number(double v) {
    return legacy::plainNumber(v);
}

// Row r as the log writes it, without the line end.
Text logLine(const Form1 &f, int r) {
    return macRowSerial(f, r) + u"\t" + macRowAddress(f, r);
}

bool saveCounter(Form1 &f) {
    if (!f.folder.replace(kCounterFile, legacy::printNumber(f.macna) + CRLF))
        return false;
    f.macRecord.counterRead = true;
    return true;
}

void readLog(Form1 &f) {
    auto &rec = f.macRecord;
    rec.logged.clear();
    rec.partial.clear();
    rec.logCut = false;
    const auto log = f.folder.read(kLogFile);
    if (!log)
        return;
    const std::u16string_view text = *log;
    std::size_t from = 0;
    while (from < text.size()) {
        auto end = text.find(legacy::LF, from);
        rec.logCut = end == std::u16string_view::npos;
        if (rec.logCut)
            end = text.size();
        std::u16string_view line = text.substr(from, end - from);
        if (!line.empty() && line.back() == legacy::CR)
            line.remove_suffix(1);
        from = end + 1;
        const auto tab = line.find(u'\t');
        if (tab == std::u16string_view::npos)
            continue;
        const auto address = line.substr(tab + 1);
        if (address.size() >= kAddressLength)
            rec.logged[legacy::lcase(address)] = Text(line.substr(0, tab));
        else
            rec.partial.emplace_back(line);
    }
}

// The log line of a confirmed address, appended and flushed.
bool appendLog(Form1 &f, const Text &serial, const Text &mac) {
    auto &rec = f.macRecord;
    Text line = serial + u"\t" + mac + CRLF;
    // A line cut off by a power loss stays on a line of its own.
    if (rec.logCut)
        line = CRLF + line;
    if (!f.folder.append(kLogFile, line))
        return false;
    rec.logCut = false;
    rec.logged[legacy::lcase(mac)] = serial;
    return true;
}

// The first row after the last row of the list that the log lists.
int rowAfterLog(const Form1 &f) {
    int next = 0;
    for (int r = 0; r < f.lmc; ++r)
        if (loggedSerial(f, r))
            next = r + 1;
    return next;
}

} // namespace

Text macRowName(const Form1 &f, int r) {
    return u"第 " + number(r + 1) + u" 个MAC地址 " + macRowAddress(f, r);
}

Text macRowAddress(const Form1 &f, int r) {
    return r >= 0 && r < f.lmc ? f.macfieldValue(r, 2) : Text();
}

Text macRowSerial(const Form1 &f, int r) {
    return r >= 0 && r < f.lmc ? f.macfieldValue(r, 1) : Text();
}

int macCurrentRow(const Form1 &f) {
    const double r = std::nearbyint(f.macna);
    return r >= 0 && r <= app::Module1::kMacline ? static_cast<int>(r) : -1;
}

std::optional<Text> loggedSerial(const Form1 &f, int r) {
    const Text address = macRowAddress(f, r);
    if (address.empty())
        return std::nullopt;
    const auto &rec = f.macRecord;
    if (const auto it = rec.logged.find(legacy::lcase(address)); it != rec.logged.end())
        return it->second;
    // A line cut off while it was written still names its row by the serial, the TAB and the address's start.
    const Text line = logLine(f, r);
    for (const Text &cut : rec.partial)
        if (cut.size() < line.size() && line.compare(0, cut.size(), cut) == 0)
            return cut.substr(0, cut.find(u'\t'));
    return std::nullopt;
}

bool openMacRecord(Form1 &f) {
    auto &rec = f.macRecord;
    readLog(f);
    rec.rewriteRow = -1;
    if (!rec.counterRead)
        f.Label1.Caption +=
            CRLF + u"注意：启动时没有读到 macna.txt 中的MAC地址计数，计数从 0 开始；已写入的地址以记录文件 "
                   u"macnamac.txt 为准。";
    const int r = macCurrentRow(f);
    const auto serial = loggedSerial(f, r);
    if (!serial)
        return true;
    const int next = rowAfterLog(f);
    const auto answer = f.dialogs.msgBox(
        macRowName(f, r) + u" 已经写入过交换机（记录文件 macnamac.txt 中的序列号为 " + *serial + u"）。" +
            CRLF + u"选择“是”：再次写入这个地址（重新写入同一台交换机）；" + CRLF +
            u"选择“否”：接着记录文件中最后写入的地址，从第 " + number(next + 1) + u" 个MAC地址继续。",
        ports::Buttons::YesNo, ports::kDefaultTitle, ports::Default::Safe);
    if (answer == ports::Answer::Yes) {
        rec.rewriteRow = r;
        f.Label1.Caption += CRLF + u"注意：将再次写入" + macRowName(f, r) + u"。";
        return true;
    }
    f.macna = next;
    if (!saveCounter(f))
        tell(f, u"无法写入MAC地址计数文件 " + f.folder.displayRoot() + u"/macna.txt。计数现为 " +
                    number(f.macna) + u"，请检查文件夹是否可写。");
    if (next >= f.lmc) {
        tell(f, u"请注意：MAC升级完毕，已退出MAC模式！如需继续升级MAC，请加载MAC地址。");
        return false;
    }
    f.Label1.Caption += CRLF + u"注意：" + macRowName(f, r) + u" 已有记录，计数已按记录文件改为 " +
                        number(next) + u"，从第 " + number(next + 1) + u" 个MAC地址继续。";
    return true;
}

bool claimMacRow(const Form1 &f, int r) {
    return r >= 0 && r < f.lmc && (f.macRecord.rewriteRow == r || !loggedSerial(f, r));
}

MacConfirmed confirmMacRow(Form1 &f, int r) {
    auto &rec = f.macRecord;
    if (!appendLog(f, macRowSerial(f, r), macRowAddress(f, r)))
        return MacConfirmed::NotLogged;
    if (rec.rewriteRow == r)
        rec.rewriteRow = -1;
    f.macna = r + 1;
    return saveCounter(f) ? MacConfirmed::Counted : MacConfirmed::NotCounted;
}

MacConfirmed confirmPoolRow(Form1 &f, const ports::PoolRow &row) {
    if (!appendLog(f, row.serial, row.mac))
        return MacConfirmed::NotLogged;
    f.macna = std::nearbyint(f.macna) + 1;
    return saveCounter(f) ? MacConfirmed::Counted : MacConfirmed::NotCounted;
}

void readMacLog(Form1 &f) {
    readLog(f);
}

bool macAddressLogged(const Form1 &f, const Text &mac) {
    return f.macRecord.logged.count(legacy::lcase(mac)) > 0;
}

void takeBackMacRow(Form1 &, int) {
    // Nothing was recorded for the row: the counter still names it, and the log does not list it.
}

} // namespace receive
