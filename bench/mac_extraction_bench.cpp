// The MAC list extraction as the MAC-mode key runs it (query1 then devision1), from reading \MACautro.txt to
// the listings and the panes. Targets: a list of 3000 distinct rows in at most 50 ms; a file with 100,000
// occurrences of the key (many repeated lines) in at most 1 s.
#include "fakes/fakes.h"
#include "qt/QtPane.h"
#include "tools/maclist.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Row i of a list, with the key "00" once in the line (at the start of the address): the digits come from
// "1"-"9" and "a"-"f" only.
std::string row(int i) {
    static const char digits[] = "123456789abcdef";
    std::string code;
    for (int k = 0; k < 3; ++k, i /= 15)
        code += digits[i % 15];
    return "SN-" + code + "\t00-1A-2B-3C-" + code.substr(0, 2) + "-" + code.substr(2) + "1\r\n";
}

// 3000 distinct rows under a header line.
std::string distinctList() {
    std::string s = "serial\taddress\r\n";
    for (int i = 0; i < 3000; ++i)
        s += row(i);
    return s;
}

// 100,000 lines with the key, cycling through 3000 distinct rows (the same list pasted many times over).
std::string repeatedList() {
    std::string s;
    for (int i = 0; i < 100000; ++i)
        s += row(i % 3000);
    return s;
}

void extract(benchmark::State &state, app::Form1 &f, double wantRows) {
    for (auto _ : state) {
        const bool ok = tools::query1(f, u"00") && tools::devision1(f);
        if (!ok || f.lmc != wantRows)
            state.SkipWithError("the extraction did not load the list");
    }
}

void BM_ExtractFakePanes(benchmark::State &state, const std::string &source, double rows) {
    fakes::TestForm t;
    t.dir.write("MACautro.txt", source);
    extract(state, t.f, rows);
    state.counters["rows"] = rows;
}

// The same with the real panes (their Qt views) for RichTextBox1..3: setting a megabyte of text on them
// costs.
void BM_ExtractQtPanes(benchmark::State &state, const std::string &source, double rows) {
    fakes::TestForm t;
    t.dir.write("MACautro.txt", source);
    auto p1 = std::make_unique<qtui::QtPane>(nullptr);
    auto p2 = std::make_unique<qtui::QtPane>(nullptr);
    auto p3 = std::make_unique<qtui::QtPane>(nullptr);
    app::Form1 f{app::Platform{t.serial, *p1, *p2, *p3, t.surface, t.dialogs, t.clock, t.timers, t.events,
                               t.folder, t.clipboard}};
    extract(state, f, rows);
    state.counters["rows"] = rows;
}

const std::string kDistinct = distinctList();
const std::string kRepeated = repeatedList();

BENCHMARK_CAPTURE(BM_ExtractFakePanes, distinct3000, kDistinct, 3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractFakePanes, occurrences100k, kRepeated, 3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractQtPanes, distinct3000, kDistinct, 3000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ExtractQtPanes, occurrences100k, kRepeated, 3000)->Unit(benchmark::kMillisecond);

} // namespace
