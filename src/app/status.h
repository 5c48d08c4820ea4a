// What the window shows of the state beyond the legacy controls: whether the port is open (in the caption and
// the port box's colour, until it is open again) and, on the status line, what an active procedure is doing.
// Pure functions of the window's data.
#pragma once

#include "app/Form1.h"

#include <cstdint>

namespace app {

// The caption as shown: the window's caption, and while the port is closed, a word saying so.
Text shownCaption(const Form1 &f);
// The port box's background: its own colour while the port is open, a warning colour while it is closed.
std::uint32_t portBoxColor(const Form1 &f);
constexpr std::uint32_t kClosedPortColor = rgb(255, 150, 150);

// The status line at the bottom of the window.
struct StatusLine {
    Text procedures;        // what is active and where it stands; empty when nothing is
    Text port;              // the port's state, line settings and hold
    bool abortable = false; // something active that the abort key and button end
    bool operator==(const StatusLine &) const = default;
};
StatusLine statusLine(const Form1 &f);
// The status line as the window shows it now: a message it keeps (Form1::StatusNotice) goes once something
// has started that the abort key would end.
StatusLine statusLineShown(Form1 &f);

// What a bench on the line's pool tells the line's view of its status line: the procedure in machine control
// ("mac", "upgrade"; empty: none), its stage, the row, the watchdog's seconds left (0: it reported for the
// switch at hand; -1: none running), the port's state, the whole line, and the switch at hand.
struct BenchReport {
    Text procedure;
    Text stage;
    std::int64_t row = -1;
    int watchdog = -1;
    Text portState;
    Text text;
    Text switchSerial;  // empty: it printed none, or there is no switch at hand
    Text switchStarted; // "2026-12-13 09:03:01"; empty: no switch at hand
    bool operator==(const BenchReport &) const = default;
};
BenchReport benchReport(const Form1 &f);

// Back to manual control: the window stops answering the switch and the mode button shows "人" again. Every
// way out of machine control (a procedure's end, the mode button, the abort) comes through here.
void toManualControl(Form1 &f);

// The abort key and button: back to manual control at once, nothing more sent (what waits for a far end that
// does not read is dropped); the status label and the status line say what was interrupted and how far a send
// got. A MAC command sent but not confirmed is said to be so, and its row is not counted.
void abortProcedures(Form1 &f);

} // namespace app
