// The pager reads and cuts the whole page log at every click: its cost per click for logs of 1,000 to 100,000
// lines (the most the line table holds), with and without drawing a page. The banner is painted at every
// resize and again by Timer6: its cost when the picture is already loaded and scaled, against loading it.
#include "app/layout.h"
#include "fakes/fakes.h"
#include "input/pager.h"
#include "qt/QtSurface.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void writeLog(const fakes::TestForm &t, int lines) {
    std::string log = "\r\n";
    for (int k = 1; k <= lines; ++k)
        log += "Switch# show interface brief " + std::to_string(k) + "\r\n";
    t.dir.write("110.txt", log);
}

// Ctrl + middle button: reads the log, cuts it and draws the newest page (P = 18 at the design height).
void BM_PagerNewestPage(benchmark::State &state) {
    fakes::TestForm t;
    t.load();
    writeLog(t, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        t.surface.cls();
        input::Label1_MouseDown(t.f, 4, 2);
        benchmark::DoNotOptimize(t.f.tscn);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PagerNewestPage)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// A plain click: the preparation alone (read, empty 12,001 slots, cut), no drawing.
void BM_PagerPlainClick(benchmark::State &state) {
    fakes::TestForm t;
    t.load();
    writeLog(t, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        input::Label1_MouseDown(t.f, 1, 0);
        benchmark::DoNotOptimize(t.f.tscn);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PagerPlainClick)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The banner at a resize, scaled to a 1920 × 1080 screen. "again": the picture of the last resize is reused;
// "load": two files taken in turn, so each paint loads and scales the picture.
void BM_BannerPaint(benchmark::State &state) {
    const bool reuse = state.range(0) == 1;
    fakes::TempFolder dir;
    const auto source = std::filesystem::path(SKARVEL_SOURCE_DIR) / "data" / "top1.jpg";
    std::filesystem::copy_file(source, dir.path() / "a.jpg");
    std::filesystem::copy_file(source, dir.path() / "b.jpg");
    qtui::QtSurface surface;
    surface.resize(971, 574);
    int k = 0;
    for (auto _ : state) {
        const auto file = dir.path() / (reuse || (k++ & 1) ? "a.jpg" : "b.jpg");
        benchmark::DoNotOptimize(surface.paintPicture(file, 0, 0, 1920 * 15, 1080 * 15));
    }
    state.counters["pictures_kept"] = surface.pictureCount();
}
BENCHMARK(BM_BannerPaint)->ArgName("again")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One repaint of the window-sized surface with the banner and a page of text on it.
void BM_RepaintWithBanner(benchmark::State &state) {
    qtui::QtSurface surface;
    surface.resize(971, 574);
    surface.paintPicture(std::filesystem::path(SKARVEL_SOURCE_DIR) / "data" / "top1.jpg", 0, 0, 1920 * 15,
                         1080 * 15);
    for (int line = 0; line < 18; ++line)
        for (int c = 0; c < 60; ++c)
            surface.print(1500 + c * 200, 650 + line * 350, u"x");
    QImage target(surface.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        surface.render(&target);
        benchmark::DoNotOptimize(target.bits());
    }
}
BENCHMARK(BM_RepaintWithBanner)->Unit(benchmark::kMillisecond);

} // namespace
