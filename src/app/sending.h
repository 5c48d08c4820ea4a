// One paced sender for everything written piece by piece with a pause after each piece: the lines bsfun cut
// (the upgrade's scripts, the MAC command, the mode buttons' scripts, a paste, timed input, a script sent
// line per tick) and the characters of a typed line. The pause is the window's pacing wait: the window stays
// alive in it, so the abort key stops the send before its next piece, and a line that broke stops it at once.
#pragma once

#include "app/Form1.h"

namespace app {

// How the pieces are paced.
struct Pacing {
    double pause = 0; // delay units after each piece (hold; 81 for timed input)
    enum class Reset { None, BeforePause, AfterPause };
    Reset reset = Reset::None;   // where the transmit-buffer reset comes
    std::u16string_view after{}; // written after each piece's pause (the MAC command's CR LF)
    double first = 0;            // delay units before the first piece (timed input's 2 s)
};

struct SendResult {
    enum class End { Whole, Aborted, LineLost };
    End end = End::Whole;
    int sent = 0;  // pieces written whole
    int count = 0; // pieces there were
    bool whole() const { return end == End::Whole; }
};

// The lines bsfun cut, bsline(1) to bsline(scn - 1), one write each. `name` is how the status line and the
// messages call them ("BIOS.txt"); empty: they are not shown while they go.
SendResult sendCutLines(Form1 &f, std::u16string_view name, const Pacing &p);
// The characters of `text`, one write each (a character outside the basic plane whole): a typed line.
SendResult sendCharacters(Form1 &f, std::u16string_view text, const Pacing &p);

// The line broke during a send: the port is closed at once (and watched for), and the window says how far the
// send got.
void sendLineLost(Form1 &f, const Form1::SendCut &cut);

// A send that stopped part way, in words: "已发送 BIOS.txt 第 5 行，共 40 行，其余没有发送".
Text sendCutText(const Form1::SendCut &cut);

// The status line keeps `text` (see Form1::StatusNotice).
void setStatusNotice(Form1 &f, const Text &text);

// The length of the break the break key sends, and the key's name as the operator reads it.
constexpr int kBreakMs = 250;
inline constexpr std::u16string_view kBreakKeyName = u"Pause/Break 键";
// The break key: a break on the line, said on the status line; refused while the port is closed.
void sendLineBreak(Form1 &f);

} // namespace app
