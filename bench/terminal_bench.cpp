// The receive event in manual control with the real pane (its Qt view) and surface, on a switch boot log
// in batches of 64 to 1024 characters; the specified waits run on a virtual clock and are excluded. Target:
// at least 1,152,000 characters per second; and the cost of a batch must not grow with what the pane holds
// (a pane of 1 MB at most 1.5 times a pane of 10 KB). The session log takes every batch, as in the program.
#include "app/startup.h"
#include "fakes/fakes.h"
#include "legacy/text.h"
#include "platform/SessionLogFiles.h"
#include "qt/Form1Window.h"
#include "qt/QtPane.h"
#include "qt/QtSurface.h"
#include "receive/oncomm.h"
#include "terminal_log.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A window's data with the real pane and surface on a shown window; the other services are the doubles.
struct Terminal {
    fakes::TempFolder dir;
    fakes::VirtualClock clock;
    fakes::FakeSerialLine serial{clock};
    QWidget window;
    qtui::QtSurface *surface = new qtui::QtSurface(&window);
    qtui::QtPane pane1{surface}, pane2{surface}, pane3{surface};
    fakes::FakeDialogs dialogs;
    fakes::FakeTimers timers;
    fakes::FakeEventPump events;
    ports::AppFolder folder{dir.path()};
    fakes::FakeClipboard clipboard;
    // Every batch read goes to the session log, as in the program.
    platform::SessionLogFiles sessionLog{dir.path()};
    std::unique_ptr<app::Form1> f;

    explicit Terminal(bool paneConsole) {
        window.resize(971, 574);
        surface->setGeometry(0, 0, 971, 574);
        surface->setDrawFont(qtui::cjkFont(QStringLiteral("Microsoft YaHei"), 15, true));
        f = std::make_unique<app::Form1>(app::Platform{serial, pane1, pane2, pane3, *surface, dialogs, clock,
                                                       timers, events, folder, clipboard, &sessionLog});
        f->Me.Width = 14568 + 240;
        f->Me.Height = 8604 + 570;
        dir.write("macna.txt", " 0 \r\n");
        app::Form_Load(*f);
        f->zuobiaox = f->Label1.Left;
        f->zuobiaoy = f->Label1.Top;
        f->RichTextBox1.setVisible(paneConsole);
        window.show();
        QCoreApplication::processEvents();
    }
    void receive(const std::u16string &batch) {
        serial.input.push_back(batch);
        f->MSComm1.CommEvent = 2;
        receive::MSComm1_OnComm(*f);
    }
};

const std::u16string &log16() {
    static const std::u16string s = legacy::fromUtf8(terminalbench::bootLog(4 << 20));
    return s;
}

// Characters per second through the receive event; with repaint 1 the window also repaints after every
// event, as the program's event loop lets it (at most 25 times a second in the program, whose receive event
// waits 40 ms).
void BM_ReceiveThroughput(benchmark::State &state) {
    const auto batch = static_cast<std::size_t>(state.range(0));
    Terminal t(state.range(1) != 0);
    const bool repaint = state.range(2) != 0;
    const std::u16string &log = log16();
    std::size_t at = 0, chars = 0;
    for (auto _ : state) {
        if (at + batch > log.size()) {
            state.PauseTiming();
            at = 0;
            t.f->RichTextBox1.setText(u"");
            t.f->goodgirl = 0;
            state.ResumeTiming();
        }
        t.receive(log.substr(at, batch));
        if (repaint)
            QCoreApplication::processEvents();
        at += batch;
        chars += batch;
    }
    state.SetItemsProcessed(static_cast<int64_t>(chars));
    state.counters["pane_chars"] = static_cast<double>(t.f->RichTextBox1.text().size());
}
BENCHMARK(BM_ReceiveThroughput)
    ->ArgNames({"batch", "pane_console", "repaint"})
    ->ArgsProduct({{64, 256, 1024}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The cost of one 256-character batch on a pane that already holds 10 KB or 1 MB (kept at that size).
void BM_ReceiveOnAFullPane(benchmark::State &state) {
    const auto held = static_cast<std::size_t>(state.range(0));
    Terminal t(state.range(1) != 0);
    const std::u16string &log = log16();
    const std::u16string prefill = log.substr(0, held);
    auto refill = [&] {
        t.f->RichTextBox1.setText(prefill);
        t.f->goodgirl = static_cast<double>(held);
    };
    refill();
    std::size_t at = held, n = 0;
    for (auto _ : state) {
        if (++n % 64 == 0) { // 16 KB later: back to the size measured
            state.PauseTiming();
            refill();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        if (at + 256 > log.size())
            at = held;
        t.receive(log.substr(at, 256));
        at += 256;
    }
    state.SetItemsProcessed(static_cast<int64_t>(n * 256));
}
BENCHMARK(BM_ReceiveOnAFullPane)
    ->ArgNames({"pane_bytes", "pane_console"})
    ->ArgsProduct({{10 << 10, 1 << 20}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

} // namespace
