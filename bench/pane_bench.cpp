// The pane console's cost per received batch while the switch sends a line without a line end: a batch of
// 64 characters goes into the pane as the receive event puts it there (one insert per character at the caret
// beyond the end, gathered and applied once), and the view takes it in and draws it, as it does at each
// refresh while text floods in (every 16 batches what they added is taken away again, untimed, so the line
// stays within 1 Ki characters of its length). The
// current line is 100 characters, 1 Mi and 10 Mi characters long; the cost should not depend on it (target:
// the longest line's cost at most 1.5 times the shortest's).
// Usage: bench_pane [Google Benchmark options]
#include "qt/QtPane.h"
#include "receive/paneinserts.h"

#include <QWidget>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::u16string streamText(std::size_t n, std::size_t offset) {
    static const std::u16string kSample = u"Building configuration... interface GigabitEthernet1/0/24 "
                                          u"switchport mode trunk 0123456789 %Progress ";
    std::u16string s;
    s.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(kSample[(offset + i) % kSample.size()]);
    return s;
}

constexpr std::size_t kRegrowAfter = 16 * 64;

void BM_PaneBatchOnCurrentLine(benchmark::State &state) {
    const auto lineLength = static_cast<std::size_t>(state.range(0));
    QWidget window;
    window.resize(1000, 700);
    qtui::QtPane pane(&window);
    pane.setWordWrap(false); // the pane console runs without word wrap
    pane.setGeometry({0, 0, 960.0 * 15, 640.0 * 15});
    window.show();
    pane.setVisible(true);
    pane.setText(streamText(lineLength, 0));
    pane.setSelStart(static_cast<double>(lineLength));
    qtui::PaneView *view = pane.widget();
    view->refresh();

    std::size_t sent = lineLength;
    for (auto _ : state) {
        const std::u16string batch = streamText(64, sent);
        receive::PaneInserts inserts(pane);
        // The receive event's caret runs ahead of the text (two per character): the pane puts each at the
        // end.
        double selpos = static_cast<double>(pane.text().size()) + 2;
        for (const char16_t c : batch) {
            inserts.insert(selpos, {}, std::u16string_view(&c, 1));
            selpos += 2;
        }
        inserts.apply();
        view->refresh();
        sent += batch.size();
        if (pane.text().size() - lineLength >= kRegrowAfter) {
            state.PauseTiming();
            // The line stays about as long as it was: what the batches added goes again, and the view takes
            // that in.
            if (pane.text().size() != lineLength + kRegrowAfter || !pane.widgetInSync())
                state.SkipWithError("the pane lost characters");
            pane.select(lineLength, kRegrowAfter);
            pane.insertAtCaret(u"");
            view->refresh();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
    state.counters["line"] = static_cast<double>(lineLength);
}
BENCHMARK(BM_PaneBatchOnCurrentLine)
    ->ArgName("line")
    ->Arg(100)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMicrosecond);

} // namespace
