#include "input/pager.h"

#include "app/startup.h"

#include "input/lines.h"
#include "input/printboy.h"
#include "legacy/text.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace input {

namespace {

constexpr std::size_t kEmptied = 12000; // slots 0..12000 are emptied before every cut

// A slot of the table, or an empty line past its end (a page may reach past the newest line).
const app::Text &line(const app::Form1 &f, double k) {
    static const app::Text none;
    if (k < 0 || k > static_cast<double>(app::Module1::kTsline))
        return none;
    return f.tsline[static_cast<std::size_t>(k)];
}

// Clears the surface and draws lines a to b, each ended by a CR.
void show(app::Form1 &f, double a, double b) {
    f.surface.cls();
    app::Text piece;
    for (double k = a; k <= b; k += 1) {
        piece = line(f, k);
        piece.push_back(legacy::CR);
        printboy(f, piece);
    }
}

// The right and middle buttons: the page that starts at `start`, or the newest page once the counter has
// gone past it.
void showNewer(app::Form1 &f, double N, double P, double start) {
    if (start >= N) {
        f.tn = 1;
        start = N - P;
    }
    if (start < 0)
        start = 1;
    show(f, start, start + P);
}

} // namespace

void Label1_MouseDown(app::Form1 &f, int Button, int Shift) {
    // The logged pages followed by the current page. The log is made at every start; a log that cannot be
    // read pages through the current page alone. Pages gathered for it go out first; if they cannot, the
    // operator is told.
    if (!f.folder.flushLog())
        app::reportPageLogFailure(f);
    app::Text text = std::move(f.folder.read(u"/110.txt")).value_or(app::Text());
    text.reserve(text.size() + f.Label2.Caption.size() + 2); // room for tsfun's final CR too
    text += legacy::CR;
    text += f.Label2.Caption;
    f.tsline.clearRows(0, kEmptied + 1);
    tsfun(f, text);
    const double N = f.tscn;
    f.dochang = false;
    const double P = std::floor(f.Label1.Height / 400);

    // A page reaches up to P slots past the newest line; above the slots emptied before the cut, those may
    // still hold lines of a longer earlier cut.
    const double lastReach = std::min(N + P, static_cast<double>(app::Module1::kTsline));
    for (double k = std::max(N, static_cast<double>(kEmptied) + 1); k <= lastReach; k += 1)
        f.tsline[static_cast<std::size_t>(k)].clear();

    // Lower than one line, the text area has no pages.
    if (Shift != 2 || P < 1)
        return;
    const double rem = std::fmod(N, P);

    switch (Button) {
    case 1: {
        penToCorner(f);
        f.dochang = false;
        const double start = N - f.tn * P;
        if (start < 0 && rem - P <= start)
            show(f, 1, rem);
        if (start >= 0)
            show(f, start, start + P);
        f.tn = f.tn + 1;
        break;
    }
    case 2:
        penToCorner(f);
        f.dochang = false;
        f.tn = f.tn - 1;
        showNewer(f, N, P, N - f.tn * P);
        break;
    case 4:
        f.dochang = false;
        penToCorner(f);
        f.tn = 1;
        showNewer(f, N, P, N - P);
        f.dochang = true;
        break;
    default:
        break;
    }
}

} // namespace input
