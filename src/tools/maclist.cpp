#include "tools/maclist.h"

#include "app/scripts.h"
#include "legacy/text.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tools {

namespace {

using app::Form1;
using app::Text;
using legacy::CR;
using legacy::CRLF;

constexpr char16_t TAB = 9;
// A line ending more than this many characters after the key is not taken (except in the first line).
constexpr std::size_t kLineReach = 720;
constexpr std::size_t kStoredMax = (app::Module1::kMatchline + 1) * kLineReach;
const Text kOpenAgain = u"请再打开文件！";
const Text kOversize = u"目前，记录行已经超过软件所设定的阀值：300000条，请重试。";

void tell(Form1 &f, const Text &text) {
    f.dialogs.msgBox(text, ports::Buttons::Ok, ports::kDefaultTitle);
}

bool fail(Form1 &f, const Text &text) {
    f.lmc = 0;
    tell(f, text);
    return false;
}

bool listingFailed(Form1 &f, const Text &file) {
    return fail(f, u"无法写入列表文件 " + f.folder.displayRoot() + u"/" + file +
                       u"，MAC地址列表没有加载，MAC模式没有开始。请检查程序文件夹是否可写，然后再按 Esc。");
}

bool isSeparator(char16_t c) {
    return c == TAB || c == u'|';
}

} // namespace

// Every line end (CR LF, a lone LF of a file saved elsewhere, a lone CR) becomes CR LF, so that each line of
// the list is a line here too; a file without CR would otherwise be one first line giving every row the
// first line's address.
Text withCrLf(std::u16string_view s) {
    Text out;
    out.reserve(s.size() + s.size() / 16);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c == CR || c == legacy::LF) {
            out += CRLF;
            if (c == CR && i + 1 < s.size() && s[i + 1] == legacy::LF)
                ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The scan is linear: the CR before and the CR after an occurrence are carried along as the occurrences
// advance.
bool macListLines(std::u16string_view text, std::u16string_view key, std::vector<std::u16string_view> &lines,
                  std::size_t maxLines, std::size_t maxChars) {
    lines.clear();
    if (key.empty())
        return true;
    constexpr std::size_t npos = std::u16string_view::npos;
    std::size_t lastCr = npos; // nearest CR before p
    std::size_t scanned = 0;   // text[0, scanned) has been looked at for lastCr
    std::size_t nextCr = 0;    // first CR at or after p (npos: none), valid once p > 0
    bool nextKnown = false;
    std::size_t stored = 0;
    for (std::size_t p = text.find(key); p != npos; p = text.find(key, p + 1)) {
        for (; scanned < p; ++scanned)
            if (text[scanned] == CR)
                lastCr = scanned;
        if (!nextKnown || (nextCr != npos && nextCr < p)) {
            nextCr = text.find(CR, p);
            nextKnown = true;
        }
        const bool lineEnds = nextCr != npos && nextCr - p < kLineReach;
        std::u16string_view line;
        if (lastCr == npos)
            line = lineEnds ? text.substr(0, nextCr) : text.substr(0, p + kLineReach);
        else if (lineEnds)
            line =
                lastCr + 2 <= nextCr ? text.substr(lastCr + 2, nextCr - lastCr - 2) : std::u16string_view();
        else
            continue;
        stored += line.size();
        if (lines.size() >= maxLines || stored > maxChars)
            return false;
        lines.push_back(line);
    }
    return true;
}

// A set filled from the end keeps the same entries as comparing every entry with all later ones, in linear
// time.
void dropEarlierCopies(std::vector<std::u16string_view> &lines) {
    std::unordered_set<std::u16string_view> later;
    later.reserve(lines.size());
    for (std::size_t i = lines.size(); i-- > 0;)
        if (!lines[i].empty() && !later.insert(lines[i]).second)
            lines[i] = {};
}

void macColumns(std::u16string_view line, std::vector<std::u16string_view> &columns) {
    columns.clear();
    // Each pair of neighbouring separators encloses one column, empty when they are adjacent.
    std::size_t c = 0;
    while (c < line.size() && !isSeparator(line[c]))
        ++c;
    for (std::size_t e = c + 1; c < line.size() && e < line.size(); ++e) {
        if (!isSeparator(line[e]))
            continue;
        columns.push_back(line.substr(c + 1, e - c - 1));
        c = e;
    }
}

std::vector<MacListRow> extractMacList(std::u16string_view content, std::u16string_view key) {
    const Text text = legacy::lcase(withCrLf(content) + CRLF);
    const Text lowerKey = legacy::lcase(key);
    std::vector<std::u16string_view> lines;
    macListLines(text, lowerKey, lines);
    dropEarlierCopies(lines);
    std::vector<MacListRow> rows;
    std::vector<std::u16string_view> columns;
    Text row;
    for (const auto line : lines) {
        if (line.empty())
            continue;
        row.assign(1, TAB);
        row += line;
        row.push_back(TAB);
        macColumns(row, columns);
        MacListRow r;
        if (!columns.empty())
            r.serial.assign(columns[0]);
        if (columns.size() > 1)
            r.mac.assign(columns[1]);
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

// The lines around the key go into the table, one entry per occurrence; false when they do not fit it.
bool collectLines(Form1 &f, std::u16string_view text, std::u16string_view key, std::size_t &n) {
    std::vector<std::u16string_view> lines;
    const bool fits = macListLines(text, key, lines, app::Module1::kMatchline + 1, kStoredMax);
    n = lines.size();
    if (n > 0) {
        f.RichTextBox1.setVisible(false);
        f.RichTextBox2.setVisible(false);
        f.RichTextBox3.setVisible(true);
    }
    if (!fits)
        return false;
    dropEarlierCopies(lines);
    for (std::size_t i = 0; i < n; ++i)
        f.matchline[i].assign(lines[i]);
    // Entries past this run's occurrences are left-overs of an earlier, longer run: they take no part. nna
    // remembers how far the last run filled the table.
    const auto filled = static_cast<std::size_t>(std::max(f.nna, 0.0));
    for (std::size_t i = n; i < std::min(filled, f.matchline.size()); ++i)
        f.matchline[i].clear();
    f.nna = static_cast<double>(n);
    return true;
}

} // namespace

bool query1(Form1 &f, const Text &qqrs) {
    const auto file = f.folder.readLimited(u"\\MACautro.txt", kMacListMaxBytes);
    if (file.status == ports::FileText::Status::TooLarge)
        return fail(
            f, u"MAC地址列表文件 " +
                   app::oversizeFile(f.folder.displayRoot() + u"/MACautro.txt", file.size, kMacListMaxBytes) +
                   u"，MAC地址列表没有加载，MAC模式没有开始。");
    if (file.status != ports::FileText::Status::Ok)
        return fail(f, u"没有找到或无法读取MAC地址列表文件 " + f.folder.displayRoot() +
                           u"/MACautro.txt，MAC地址列表没有加载，MAC模式没有开始。请放好文件后再按 Esc。");
    const Text &content = file.text;
    if (content.empty())
        tell(f, kOpenAgain);
    else
        f.RichTextBox2.setText(withCrLf(content) + CRLF);

    f.RichTextBox3.setText(CRLF);
    if (!f.folder.rewrite(u"\\betweenp.txt", u"\r\r\n"))
        return listingFailed(f, u"betweenp.txt");

    const Text key = legacy::lcase(qqrs);
    const Text text = legacy::lcase(f.RichTextBox2.text());
    std::size_t n = 0;
    if (!collectLines(f, text, key, n))
        return fail(f, kOversize);

    std::vector<const Text *> rows;
    for (std::size_t i = 0; i < n; ++i)
        if (!f.matchline[i].empty())
            rows.push_back(&f.matchline[i]);
    const std::size_t m = rows.size();
    // Row m (the empty one) needs a slot of its own, so the tables take at most kMacRowsMax rows.
    if (m > static_cast<std::size_t>(kMacRowsMax))
        return fail(f, kOversize);

    static const Text kEmpty;
    Text listing;
    std::size_t size = 0;
    for (const Text *r : rows)
        size += r->size() + 4;
    listing.reserve(size + 4);
    for (std::size_t i = 0; i <= m; ++i) {
        const Text &d = i < m ? *rows[i] : kEmpty;
        listing.push_back(TAB);
        listing += d;
        listing.push_back(TAB);
        listing += CRLF;
    }
    if (!f.folder.rewrite(u"\\betweenp.txt", listing))
        return listingFailed(f, u"betweenp.txt");
    for (std::size_t i = 0; i <= m; ++i) {
        Text &line = f.macline[i];
        line.assign(1, TAB);
        line += i < m ? *rows[i] : kEmpty;
        line.push_back(TAB);
    }
    f.RichTextBox3.setText(listing);
    f.lmc = static_cast<double>(m);
    return true;
}

bool devision1(Form1 &f) {
    f.RichTextBox3.setText(u"");
    if (!f.folder.rewrite(u"\\betweenpq.txt", u"\r\r\n"))
        return listingFailed(f, u"betweenpq.txt");
    if (f.lmc == 0)
        return true;

    const int last = static_cast<int>(f.lmc);
    Text listing;
    std::vector<std::u16string_view> columns;
    for (int r = 0; r <= last; ++r) {
        const std::u16string_view line = f.macline[static_cast<std::size_t>(r)];
        const Text rowText = legacy::plainNumber(r);
        macColumns(line, columns);
        const int column = static_cast<int>(columns.size());
        for (int k = 1; k <= std::min(column, kMacColumnsStored); ++k) {
            const std::u16string_view piece = columns[static_cast<std::size_t>(k - 1)];
            f.macfield(r, k).assign(piece);
            if (!piece.empty()) {
                listing += u"sug(" + rowText + u"," + legacy::plainNumber(k) + u")***";
                listing += piece;
                listing += u"           ";
            }
        }
        // A column this row does not have holds nothing: an address left from an earlier list must never
        // be taken for this row's.
        for (int k = column + 1; k <= kMacColumnsStored; ++k)
            if (!f.macfieldValue(r, k).empty())
                f.macfield(r, k).clear();
        listing += CRLF;
    }
    if (!f.folder.rewrite(u"\\betweenpq.txt", listing))
        return listingFailed(f, u"betweenpq.txt");
    f.RichTextBox3.setText(listing);
    f.Me.Caption = u"Skarvel 串口通信    " + legacy::plainNumber(f.lmc) + u"   ";
    return true;
}

void RichTextBox3_DblClick(Form1 &f) {
    f.RichTextBox3.setVisible(false);
}

bool isMacAddress(std::u16string_view text) {
    if (text.size() != 17 || (text[2] != u'-' && text[2] != u':'))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (i % 3 == 2) {
            if (c != text[2])
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

std::optional<app::Text> macKey(std::u16string_view text) {
    while (!text.empty() && (text.front() == u' ' || text.front() == u'\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\t' || text.back() == u'\r'))
        text.remove_suffix(1);
    if (!isMacAddress(text))
        return std::nullopt;
    app::Text key(text);
    for (auto &c : key) {
        if (c >= u'A' && c <= u'F')
            c = static_cast<char16_t>(c - u'A' + u'a');
        else if (c == u'-')
            c = u':';
    }
    return key;
}

} // namespace tools
