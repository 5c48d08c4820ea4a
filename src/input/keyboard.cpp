#include "input/keyboard.h"

#include "app/portwatch.h"
#include "app/sending.h"
#include "app/startup.h"
#include "input/history.h"
#include "input/lines.h"
#include "input/printboy.h"
#include "legacy/text.h"
#include "receive/mac.h"

#include <algorithm>

namespace input {

using app::Form1;
using app::Module1;
using app::Text;

namespace {

constexpr int kCtrl = 2;
// Key codes of the key-down handlers (the virtual-key numbers the window's events carry).
constexpr int kKeyTab = 9, kKeyEscape = 27, kKeyUp = 38, kKeyDown = 40, kKeyB = 66, kKeyD = 68, kKeyE = 69,
              kKeyF = 70, kKeyO = 79, kKeyV = 86, kKeyX = 88;
// Characters of the key-press handlers.
constexpr int kAsciiBackspace = 8, kAsciiEnter = 13, kAsciiEscape = 27, kAsciiH = 72, kAsciiK = 75,
              kAsciiS = 83;
// The CR of a line may take the table's last slot; other characters stop one slot before it.
constexpr double kLastCharSlot = Module1::kKeyline - 1;
constexpr double kLastSlot = Module1::kKeyline;

// Slots 0 .. count-1 of the typed line, bounded by the table.
std::size_t typedSlots(double count) {
    return static_cast<std::size_t>(std::clamp(count, 0.0, kLastSlot + 1));
}

// The pacing factor's bounds: 1.25 ms to 320 ms after each character.
constexpr double kHoldMin = 1.0 / 16, kHoldMax = 16;

// S doubles the hold, K halves it, within its bounds; the operator sees the new value in the status label.
void changeHold(Form1 &f, double factor) {
    const double wanted = f.hold * factor;
    f.hold = std::clamp(wanted, kHoldMin, kHoldMax);
    Text shown = u"发送间隔 hold = " + legacy::plainNumber(f.hold) + u"：每个字符之后等待 " +
                 legacy::plainNumber(f.hold * 20) + u" 毫秒";
    if (wanted > kHoldMax)
        shown += u"，已是最大值（S 加倍，K 减半）";
    else if (wanted < kHoldMin)
        shown += u"，已是最小值（S 加倍，K 减半）";
    f.Label1.Caption = shown;
}

// Sends one control character at once, without pacing; refused while the port is closed.
void sendNow(Form1 &f, int code) {
    if (!f.MSComm1.PortOpen()) {
        app::refuseWhileClosed(f);
        return;
    }
    f.MSComm1.Output(legacy::chr(code));
}

// The control keys the key-down handlers send at once: Ctrl+B, Ctrl+X, Ctrl+D, Ctrl+E and Esc.
bool sentAtOnce(char16_t ch) {
    return ch == 2 || ch == 24 || ch == 4 || ch == 5 || ch == 27;
}

// Collects a typed character into the line; false (with a beep) when the table has no slot for it. While the
// port is closed nothing but Enter (which the line's sending refuses) is collected: what is typed then is
// never sent, control keys included (their key-down was refused already).
bool collect(Form1 &f, char16_t ch) {
    if (!f.MSComm1.PortOpen() && ch != legacy::CR) {
        if (!sentAtOnce(ch))
            app::refuseWhileClosed(f);
        return false;
    }
    if (f.ib < 0 || f.ib > (ch == legacy::CR ? kLastSlot : kLastCharSlot)) {
        f.clipboard.beep();
        return false;
    }
    f.keyline[static_cast<std::size_t>(f.ib)].assign(1, ch);
    f.ib += 1;
    return true;
}

void erase(Form1 &f) {
    f.ib = std::max(f.ib - 1, 0.0);
    f.keyline[std::min(typedSlots(f.ib), static_cast<std::size_t>(kLastSlot))].clear();
}

// Ctrl+V: the clipboard's text is sent with the typed characters in front, then the clipboard is emptied.
void pasteAndSend(Form1 &f) {
    // Nothing is sent while the port is closed: the clipboard and the typed line stay as they are.
    if (!f.MSComm1.PortOpen()) {
        app::refuseWhileClosed(f);
        return;
    }
    Text content = f.clipboard.text();
    copyandsend(f, content);
    f.clipboard.clear();
}

void toggleLineBreak(Form1 &f) {
    if (f.ufo == legacy::chr(13)) {
        f.ufo = legacy::chr(10);
        printboy(f, u"Chr(10)");
    } else {
        f.ufo = legacy::chr(13);
        printboy(f, u"Chr(13)");
    }
}

// Ctrl+F in the form console: the pane console takes over.
void toPaneConsole(Form1 &f) {
    f.Me.KeyPreview = false;
    f.RichTextBox1.setVisible(true);
    f.surface.setPicture({}, 0, 0, 0, 0);
}

// Ctrl+F in the pane console: the form console's background picture comes back and the pane goes; keys reach
// the form console again after a click on the window.
void toFormConsole(Form1 &f) {
    f.surface.setPicture(f.folder.path(u"/top.jpg"), 0, 0, f.Me.Width, f.Me.Height);
    f.RichTextBox1.setVisible(false);
}

// Enter with a typed line: the line goes out one character per write, paced by hold.
void sendTypedLine(Form1 &f) {
    const std::size_t typed = typedSlots(f.ib);
    f.sib.clear();
    for (std::size_t k = 0; k < typed; ++k)
        f.sib += f.keyline[k];
    storeHistory(f, f.sib);
    f.MSComm1.resetOutBuffer();
    f.outs = true;
    f.events.doEvents();
    if (f.MSComm1.PortOpen()) {
        // ib as it stands now: a receive may have reset it. Only the characters there are are written and
        // paced: a count the switch's echo never reset (a switch that does not echo) adds no wait.
        const std::size_t count = typedSlots(std::min(f.ib, kLastSlot + 1));
        const Text sib = f.sib.substr(0, std::min(count, f.sib.size()));
        app::sendCharacters(f, sib, {.pause = f.hold});
    }
    const std::size_t last = std::min(typedSlots(f.ib), static_cast<std::size_t>(kLastSlot));
    for (std::size_t k = 0; k <= last; ++k)
        f.keyline[k].clear();
}

// Enter: the selected history entry, or the typed line followed by the local command "cls". While the port is
// closed the line is refused and kept as it was typed (without this Enter), to be sent once it is open.
void enter(Form1 &f, Console console) {
    if (!f.MSComm1.PortOpen()) {
        if (!f.recall && f.ib >= 1 && f.keyline[typedSlots(f.ib) - 1] == u"\r")
            erase(f);
        app::refuseWhileClosed(f);
        return;
    }
    if (f.recall) {
        recalledEnter(f);
        return;
    }
    sendTypedLine(f);
    if (f.sib != u"cls\r")
        return;
    if (console == Console::Form) {
        f.surface.cls();
        setPageText(f);
    }
    f.RichTextBox1.setText(u"");
    f.holdos = f.holdbios = f.biosos = false;
}

} // namespace

void Form_KeyDown(Form1 &f, int &KeyCode, int Shift) {
    if (KeyCode == kKeyB && Shift == kCtrl)
        sendNow(f, 2);
    if (KeyCode == kKeyDown && Shift == 0) {
        KeyCode = 0;
        historyMove(f, +1, Console::Form);
    }
    if (KeyCode == kKeyUp && Shift == 0) {
        KeyCode = 0;
        historyMove(f, -1, Console::Form);
    }
    if (KeyCode == kKeyX && Shift == kCtrl)
        sendNow(f, 24);
    if (KeyCode == kKeyD && Shift == kCtrl)
        sendNow(f, 4);
    if (KeyCode == kKeyE && Shift == kCtrl)
        sendNow(f, 5);
    if (KeyCode == kKeyEscape)
        sendNow(f, 27);
    if (KeyCode == kKeyV && Shift == kCtrl) {
        KeyCode = 0;
        pasteAndSend(f);
    }
    if (KeyCode == kKeyO && Shift == kCtrl)
        toggleLineBreak(f);
    if (KeyCode == kKeyF && Shift == kCtrl)
        toPaneConsole(f);
    if (KeyCode == kKeyTab) {
        KeyCode = 0;
        tabCompletion(f, Console::Form);
    }
}

void Form_KeyPress(Form1 &f, int &KeyAscii) {
    f.dochang = true;
    if (KeyAscii == kAsciiH) {
        f.Label2.Caption += u"€€€";
        f.RichTextBox1.setSelStart(f.goodgirl);
        f.RichTextBox1.insertAtCaret(u"€€€");
        f.tnt = !f.tnt;
    }
    if (KeyAscii == kAsciiS)
        changeHold(f, 2);
    if (KeyAscii == kAsciiK)
        changeHold(f, 0.5);
    if (KeyAscii == kAsciiEscape && f.ctrlb && receive::macModeKey(f)) {
        KeyAscii = 0;
        return;
    }
    if (KeyAscii == kAsciiBackspace) {
        erase(f);
        if (f.Label2.Caption.size() > 1) {
            f.surface.cls();
            penToCorner(f);
            f.Label2.Caption.pop_back();
            printboy(f, f.Label2.Caption);
        }
        return;
    }
    const auto ch = static_cast<char16_t>(KeyAscii);
    if (collect(f, ch)) {
        f.Label2.Caption += ch;
        printboy(f, std::u16string_view(&ch, 1));
    }
    if (KeyAscii == kAsciiEnter)
        enter(f, Console::Form);
}

void RichTextBox1_KeyDown(Form1 &f, int &KeyCode, int Shift) {
    if (KeyCode == kKeyB && Shift == kCtrl)
        sendNow(f, 2);
    if (KeyCode == kKeyDown && Shift == 0) {
        KeyCode = 0;
        historyMove(f, +1, Console::Pane);
    }
    if (KeyCode == kKeyUp && Shift == 0) {
        KeyCode = 0;
        historyMove(f, -1, Console::Pane);
    }
    if (KeyCode == kKeyEscape)
        sendNow(f, 27);
    if (KeyCode == kKeyX && Shift == kCtrl)
        sendNow(f, 24);
    if (KeyCode == kKeyD && Shift == kCtrl)
        sendNow(f, 4);
    if (KeyCode == kKeyE && Shift == kCtrl)
        sendNow(f, 5);
    if (KeyCode == kKeyV && Shift == kCtrl) {
        // Cancelled as in the form console: the read-only pane pastes nothing itself, and the key's
        // character must not start the next typed line.
        KeyCode = 0;
        pasteAndSend(f);
    }
    if (KeyCode == kKeyF && Shift == kCtrl)
        toFormConsole(f);
    if (KeyCode == kKeyTab) {
        KeyCode = 0;
        tabCompletion(f, Console::Pane);
    }
}

void RichTextBox1_KeyPress(Form1 &f, int &KeyAscii) {
    if (KeyAscii == kAsciiH) {
        f.RichTextBox1.setSelStart(f.goodgirl);
        f.tnt = !f.tnt;
    }
    if (KeyAscii == kAsciiS)
        changeHold(f, 2);
    if (KeyAscii == kAsciiK)
        changeHold(f, 0.5);
    if (KeyAscii == kAsciiBackspace) {
        erase(f);
        return;
    }
    collect(f, static_cast<char16_t>(KeyAscii));
    if (KeyAscii == kAsciiEnter)
        enter(f, Console::Pane);
}

} // namespace input
