// The line's decoder on what a switch sends, in reads of 4 KiB: bytes_per_second gives the cost per byte.
#include "ports/LineDecoder.h"

#include <QStringDecoder>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Whole lines are repeated until `size` is reached, so the result can run past it by up to one
// line less a byte: the 38-byte console line needs 27595 copies, 1048610 bytes, 34 over 1 MiB.
std::string stream(const std::string &line, std::size_t size) {
    std::string s;
    while (s.size() < size)
        s += line;
    return s;
}

// One decoder serves every slice of every iteration; `text` and `odd` are cleared before each
// slice, so only one read's output is held at a time.
void decodeInReads(benchmark::State &state, const std::string &bytes) {
    ports::LineDecoder d;
    std::u16string text;
    std::vector<ports::LineDecoder::Odd> odd;
    for (auto _ : state) {
        // substr clamps at the end, so the last read can be short: 1048610 bytes give 256 full
        // reads and one of 34.
        for (std::size_t from = 0; from < bytes.size(); from += 4096) {
            text.clear();
            odd.clear();
            d.decode(std::string_view(bytes).substr(from, 4096), text, odd);
            benchmark::DoNotOptimize(text.data());
        }
    }
    // The rate is counted on input bytes, whole stream times iterations, whatever the decoder
    // produces.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ConsoleAscii(benchmark::State &state) {
    decodeInReads(state, stream("[17] GigabitEthernet0/5 up 1000 full\r\n", 1 << 20));
}
void BM_Utf8Chinese(benchmark::State &state) {
    decodeInReads(state, stream("\xE5\x8D\x87\xE7\xBA\xA7\xE8\xBF\x9B\xE5\xBA\xA6 100%\r\n", 1 << 20));
}
void BM_Gbk(benchmark::State &state) {
    decodeInReads(state, stream("\xC9\xFD\xBC\xB6\xBD\xF8\xB6\xC8 100%\r\n", 1 << 20));
}

// The decoder the line used before, UTF-8 only, for comparison.
void qtUtf8InReads(benchmark::State &state, const std::string &bytes) {
    QStringDecoder d(QStringDecoder::Utf8);
    std::u16string text;
    for (auto _ : state) {
        for (std::size_t from = 0; from < bytes.size(); from += 4096) {
            const auto piece = std::string_view(bytes).substr(from, 4096);
            const QString s = d.decode(QByteArrayView(piece.data(), static_cast<qsizetype>(piece.size())));
            // The copy into a u16string gives this side the same output type and copy cost as the
            // line's decoder.
            text.assign(reinterpret_cast<const char16_t *>(s.utf16()), static_cast<std::size_t>(s.size()));
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
void BM_QtUtf8ConsoleAscii(benchmark::State &state) {
    qtUtf8InReads(state, stream("[17] GigabitEthernet0/5 up 1000 full\r\n", 1 << 20));
}
void BM_QtUtf8Chinese(benchmark::State &state) {
    qtUtf8InReads(state, stream("\xE5\x8D\x87\xE7\xBA\xA7\xE8\xBF\x9B\xE5\xBA\xA6 100%\r\n", 1 << 20));
}

BENCHMARK(BM_ConsoleAscii);
BENCHMARK(BM_Utf8Chinese);
BENCHMARK(BM_Gbk);
BENCHMARK(BM_QtUtf8ConsoleAscii);
BENCHMARK(BM_QtUtf8Chinese);

} // namespace

BENCHMARK_MAIN();
