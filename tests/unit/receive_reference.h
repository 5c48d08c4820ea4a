// The manual-control receive rules written out character by character, one pane insert, one renderer call and
// one transcript append per character, as the system states them. The receive event must give exactly the
// same results; the tests and the fuzz target compare the two.
#pragma once

#include "app/Form1.h"
#include "app/startup.h"
#include "input/printboy.h"
#include "legacy/text.h"

namespace reference {

inline void manualControl(app::Form1 &f) {
    app::delay(f, f.hold * 2);
    if (f.MSComm1.InBufferCount() == 0)
        return;
    const std::u16string raw = f.MSComm1.Input();
    // A "%" is dropped when it stands in a run of three or more "%", counting the run that ended the batch
    // before.
    std::u16string b;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'%') {
            b += raw[i];
            continue;
        }
        std::size_t first = i, last = i;
        while (first > 0 && raw[first - 1] == u'%')
            --first;
        while (last + 1 < raw.size() && raw[last + 1] == u'%')
            ++last;
        const std::size_t run = last - first + 1 + (first == 0 ? f.progressRunBefore : 0);
        if (run < 3)
            b += raw[i];
    }
    std::size_t trailing = 0;
    while (trailing < raw.size() && raw[raw.size() - 1 - trailing] == u'%')
        ++trailing;
    f.progressRunBefore = trailing == raw.size() ? f.progressRunBefore + trailing : trailing;
    f.ggirl = b.size() < raw.size();
    if (b.size() > 2000) {
        f.goodgirl = 0;
        f.RichTextBox1.setText(u"");
    } else {
        f.goodgirl = f.goodgirl + 2;
    }
    std::u16string spare;
    for (std::size_t i = 1; i <= b.size(); i++) {
        std::u16string &rx = i <= 10240 ? f.rxchars[i] : spare;
        rx = legacy::mid(b, i, 1);
        f.goodgirl = f.goodgirl + 2;
        if ((f.bs == false || f.os == false || f.sd == false) && f.tnt == true && rx[0] == 58) {
            f.ddm = f.ddm + 1;
            f.Me.Caption = f.Me.Caption + u"         " + legacy::plainNumber(f.ddm);
            rx = u":        " + legacy::CRLF + f.clock.dateTimeText() + legacy::CRLF + u"@_@" + legacy::CRLF;
        }
        if (f.bub == true && (f.os == true || f.bs == true) && rx[0] == 51) {
            f.MSComm1.Output(legacy::chr(2));
            f.MSComm1.Output(u"T" + legacy::CRLF);
            f.MSComm1.Output(u"T" + legacy::CRLF);
            f.MSComm1.resetOutBuffer();
            f.bub = false;
            return;
        }
        const int c = rx[0];
        if (c >= 1 && c <= 31 && c != 10 && c != 13)
            rx = legacy::chr(0);
        if (f.outs == true) {
            f.Label2.Caption = f.Label2.Caption + rx;
            f.selpos = f.goodgirl;
            f.RichTextBox1.setSelStart(f.selpos);
            std::u16string sel = f.tabcr ? legacy::chr(13) + rx : rx;
            // The pane takes text up to a code-0 character.
            sel = sel.substr(0, sel.find(u'\0'));
            f.RichTextBox1.insertAtCaret(sel);
            if (f.tabcr) {
                f.goodgirl = f.goodgirl + 1;
                f.tabcr = false;
            }
            input::printboy(f, rx);
            f.ib = 0;
        } else {
            i = legacy::instr(b, f.ntf) + f.ntf.size();
            f.outs = true;
            f.ib = 0;
            f.surface.cls();
            f.zuobiaox = f.Label1.Left;
            f.zuobiaoy = f.Label1.Top;
            f.Label2.Caption = u"";
        }
    }
}

} // namespace reference
