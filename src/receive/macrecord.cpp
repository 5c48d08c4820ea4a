#include "receive/macrecord.h"

#include "legacy/text.h"
#include "receive/units.h"
#include "tools/maclist.h"

#include <cmath>
#include <filesystem>
#include <vector>

namespace receive {

namespace {

using app::Form1;
using app::Text;
using Entry = app::Form1::MacLogEntry;
using legacy::CRLF;

const Text kLogFile = u"/macnamac.txt";
const Text kBindingFile = u"/macsent.txt";
const Text kDoubtFile = u"/macdoubt.txt";

// A line cut into its fields: at TABs, or, in a line without one, at runs of blanks.
std::vector<std::u16string_view> fields(std::u16string_view line) {
    std::vector<std::u16string_view> out;
    const bool tabs = line.find(u'\t') != std::u16string_view::npos;
    std::size_t from = 0;
    while (from <= line.size()) {
        std::size_t end = tabs ? line.find(u'\t', from) : line.find_first_of(u" \t", from);
        if (end == std::u16string_view::npos)
            end = line.size();
        const auto field = line.substr(from, end - from);
        if (tabs || !field.empty())
            out.push_back(field);
        from = end + 1;
    }
    return out;
}

std::u16string_view trimmed(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\r' || s.front() == u'\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\r' || s.back() == u'\n'))
        s.remove_suffix(1);
    return s;
}

// A field of a record line: no TAB, CR or LF inside it.
Text field(std::u16string_view s) {
    Text out(s);
    for (auto &c : out)
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    return out;
}

// The lines of a file, whatever their line ends (CR LF, CR CR LF, a lone LF); `cut` tells whether the last
// one has no line end.
std::vector<std::u16string_view> lines(std::u16string_view text, bool &cut) {
    std::vector<std::u16string_view> out;
    std::size_t from = 0;
    cut = false;
    while (from < text.size()) {
        auto end = text.find(legacy::LF, from);
        if (end == std::u16string_view::npos) {
            cut = true;
            end = text.size();
        }
        out.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return out;
}

// A log line: the first field that is an address is the address; the field before it the list's serial,
// the fields after it the switch's serial and the time.
std::optional<Entry> logEntry(std::u16string_view line) {
    const auto f = fields(trimmed(line));
    for (std::size_t i = 0; i < f.size(); ++i) {
        const auto key = tools::macKey(f[i]);
        if (!key)
            continue;
        Entry e;
        e.key = *key;
        e.mac = Text(trimmed(f[i]));
        if (i > 0)
            e.serial = Text(trimmed(f[i - 1]));
        if (i + 1 < f.size())
            e.switchSerial = Text(trimmed(f[i + 1]));
        if (i + 2 < f.size())
            e.time = Text(trimmed(f[i + 2]));
        return e;
    }
    return std::nullopt;
}

void remember(Form1 &f, Entry e) {
    auto &rec = f.macRecord;
    const std::size_t at = rec.log.size();
    rec.byAddress[e.key] = at;
    if (!e.switchSerial.empty())
        rec.bySwitch[legacy::lcase(e.switchSerial)] = at;
    rec.log.push_back(std::move(e));
}

// A record file that is there but cannot be read (a directory, a named pipe, no right to it) is not an empty
// one: what it holds is unknown.
void unreadable(const Form1 &f, const Text &name, std::vector<Text> &unread) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(f.folder.path(name), ec);
    if (!ec && st.type() != std::filesystem::file_type::not_found)
        unread.push_back(name.substr(1));
}

void readLog(Form1 &f, std::vector<Text> &unread) {
    auto &rec = f.macRecord;
    rec.log.clear();
    rec.byAddress.clear();
    rec.bySwitch.clear();
    rec.partial.clear();
    rec.logCut = false;
    const auto log = f.folder.read(kLogFile);
    if (!log) {
        unreadable(f, kLogFile, unread);
        return;
    }
    for (const auto line : lines(*log, rec.logCut)) {
        if (auto e = logEntry(line))
            remember(f, std::move(*e));
        else if (!trimmed(line).empty())
            rec.partial.emplace_back(trimmed(line));
    }
}

void readDoubt(Form1 &f, std::vector<Text> &unread) {
    auto &rec = f.macRecord;
    rec.doubt.clear();
    const auto text = f.folder.read(kDoubtFile);
    if (!text) {
        unreadable(f, kDoubtFile, unread);
        return;
    }
    bool cut = false;
    for (const auto line : lines(*text, cut))
        if (auto e = logEntry(line))
            rec.doubt.insert(e->key);
}

Text bindingLine(const app::Form1::MacBinding &b) {
    return legacy::plainNumber(static_cast<double>(b.row.index)) + u"\t" + field(b.row.serial) + u"\t" +
           field(b.row.mac) + u"\t" + field(b.to.serial) + u"\t" + field(b.to.time) + CRLF;
}

void readBinding(Form1 &f, std::vector<Text> &unread) {
    auto &rec = f.macRecord;
    rec.bound.reset();
    const auto text = f.folder.read(kBindingFile);
    if (!text) {
        unreadable(f, kBindingFile, unread);
        return;
    }
    bool cut = false;
    const auto all = lines(*text, cut);
    if (all.empty())
        return;
    const auto parts = fields(all.front());
    // A binding cut off before its address was whole names no address: the command it announced was not
    // sent, since the binding is on the disk before the command goes out.
    if (parts.size() < 3 || !tools::macKey(parts[2]) || !legacy::isNumeric(parts[0]))
        return;
    app::Form1::MacBinding b;
    b.row.index = static_cast<std::int64_t>(legacy::toNumber(parts[0]));
    b.row.serial = Text(parts[1]);
    b.row.mac = Text(trimmed(parts[2]));
    if (parts.size() > 3)
        b.to.serial = Text(trimmed(parts[3]));
    if (parts.size() > 4)
        b.to.time = Text(trimmed(parts[4]));
    rec.bound = b;
}

} // namespace

std::vector<Text> readMacRecords(Form1 &f) {
    std::vector<Text> unread;
    readLog(f, unread);
    readDoubt(f, unread);
    readBinding(f, unread);
    return unread;
}

const Entry *loggedAddress(const Form1 &f, std::u16string_view mac) {
    const auto key = tools::macKey(mac);
    if (!key)
        return nullptr;
    const auto &rec = f.macRecord;
    if (const auto it = rec.byAddress.find(*key); it != rec.byAddress.end())
        return &rec.log[it->second];
    return nullptr;
}

const Entry *loggedSwitch(const Form1 &f, std::u16string_view switchSerial) {
    if (switchSerial.empty())
        return nullptr;
    const auto &rec = f.macRecord;
    if (const auto it = rec.bySwitch.find(legacy::lcase(switchSerial)); it != rec.bySwitch.end())
        return &rec.log[it->second];
    return nullptr;
}

bool addressInDoubt(const Form1 &f, std::u16string_view mac) {
    const auto key = tools::macKey(mac);
    return key && f.macRecord.doubt.count(*key) > 0;
}

bool logConfirmed(Form1 &f, const ports::PoolRow &row, const ports::SwitchMark &on) {
    auto &rec = f.macRecord;
    Text line =
        field(row.serial) + u"\t" + field(row.mac) + u"\t" + field(on.serial) + u"\t" + field(on.time) + CRLF;
    // A line cut off by a power loss stays on a line of its own.
    if (rec.logCut)
        line = CRLF + line;
    if (!f.folder.append(kLogFile, line))
        return false;
    rec.logCut = false;
    if (auto e = logEntry(line))
        remember(f, std::move(*e));
    return true;
}

bool bindRow(Form1 &f, const ports::PoolRow &row, const ports::SwitchMark &to) {
    const app::Form1::MacBinding b{row, to};
    if (!f.folder.replace(kBindingFile, bindingLine(b)))
        return false;
    f.macRecord.bound = b;
    return true;
}

void unbindRow(Form1 &f) {
    f.macRecord.bound.reset();
    // An empty binding that cannot be written leaves the old one: at the next start it names an address the
    // log lists, which tells that it was confirmed.
    f.folder.replace(kBindingFile, u"");
}

bool recordInDoubt(Form1 &f, const app::Form1::MacBinding &b, std::u16string_view foundAt) {
    const Text line = field(b.row.serial) + u"\t" + field(b.row.mac) + u"\t" + field(b.to.serial) + u"\t" +
                      field(b.to.time) + u"\t" + field(foundAt) + CRLF;
    const bool kept = f.folder.append(kDoubtFile, line);
    if (const auto key = tools::macKey(b.row.mac))
        f.macRecord.doubt.insert(*key);
    return kept;
}

bool saveMacCounter(Form1 &f) {
    if (!f.folder.replace(u"/macna.txt", legacy::printNumber(f.macna) + CRLF))
        return false;
    f.macRecord.counterRead = true;
    return true;
}

Text macNow(Form1 &f) {
    return unitTime(f.clock.dateTimeText());
}

Text macRowName(const Form1 &f, int r) {
    return u"第 " + legacy::plainNumber(r + 1) + u" 个MAC地址 " + macRowAddress(f, r);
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

} // namespace receive
