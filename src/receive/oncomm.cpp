#include "receive/oncomm.h"

#include "app/startup.h"
#include "input/printboy.h"
#include "legacy/text.h"
#include "receive/mac.h"
#include "receive/paneinserts.h"
#include "receive/upgrade.h"

#include <algorithm>

namespace receive {

namespace {

using app::Form1;
using app::Text;

const Text kNul(1, u'\0');

// The time stamp that replaces a colon: the colon, eight blanks, the date and time, and the smiley line.
Text timeStamp(Form1 &f) {
    return u":        " + legacy::CRLF + f.clock.dateTimeText() + legacy::CRLF + u"@_@" + legacy::CRLF;
}

// The boot-key reaction: break into the boot menu.
void bootKey(Form1 &f) {
    f.MSComm1.Output(legacy::chr(2));
    f.MSComm1.Output(u"T\r\n");
    f.MSComm1.Output(u"T\r\n");
    f.MSComm1.resetOutBuffer();
    f.bub = false;
}

// Machine control: the batch is shown whole, then the active procedure takes one step.
void machineControl(Form1 &f) {
    if (f.ctrlc) {
        app::delay(f, 3);
    } else {
        upgradePrepare(f);
        app::delay(f, f.hold * 2);
    }
    const Text batch = f.MSComm1.Input();
    f.progressRunBefore = 0;
    f.RichTextBox1.setSelStart(f.goodgirl);
    f.RichTextBox1.insertAtCaret(batch);
    input::printboy(f, batch);
    f.Label2.Caption += batch;
    if (f.ctrlc) {
        macStep(f, batch);
    } else {
        macWatch(f, batch);
        upgradeStep(f);
    }
}

} // namespace

app::Text withoutProgressRuns(std::u16string_view batch, std::size_t &runBefore) {
    app::Text out;
    if (batch.find(u'%') == std::u16string_view::npos) {
        runBefore = 0;
        return app::Text(batch);
    }
    out.reserve(batch.size());
    std::size_t i = 0;
    while (i < batch.size()) {
        const std::size_t runStart = std::min(batch.find(u'%', i), batch.size());
        out.append(batch.substr(i, runStart - i));
        if (runStart == batch.size())
            break;
        const std::size_t runEnd = std::min(batch.find_first_not_of(u'%', runStart), batch.size());
        const std::size_t run = runEnd - runStart + (runStart == 0 ? runBefore : 0);
        if (run < kProgressRun)
            out.append(runEnd - runStart, u'%');
        i = runEnd;
    }
    const std::size_t trailing = batch.size() - (batch.find_last_not_of(u'%') + 1);
    runBefore = trailing == batch.size() ? runBefore + trailing : trailing;
    return out;
}

namespace {

// Manual control: every character of the batch is filtered and shown on its own, with the same results as
// one SelStart/SelText, one renderer call and one transcript append per character. The pane's inserts are
// gathered into runs and applied once when the batch ends, so a batch costs one pane update, not one per
// character.
void manualControl(Form1 &f) {
    app::delay(f, f.hold * 2);
    if (f.MSComm1.InBufferCount() == 0)
        return;
    // A progress flood costs no work per character and is not drawn: its runs of progress characters are
    // dropped, and the rest of the batch is shown as any batch is.
    const Text received = f.MSComm1.Input();
    macWatch(f, received);
    const Text batch = withoutProgressRuns(received, f.progressRunBefore);
    f.ggirl = batch.size() < received.size();
    const std::size_t n = batch.size();
    if (n > 2000) {
        f.goodgirl = 0;
        f.RichTextBox1.setText(u"");
    } else {
        f.goodgirl += 2;
    }

    PaneInserts pane(f.RichTextBox1);
    // A batch longer than the table (only a line flooded faster than the reads) is processed whole; the
    // table keeps its first characters.
    Text overflow;
    try {
        for (std::size_t i = 1; i <= n; ++i) {
            Text &rx = i <= static_cast<std::size_t>(app::Module1::kRxchars) ? f.rxchars[i] : overflow;
            rx.assign(1, batch[i - 1]);
            f.goodgirl += 2;
            if ((!f.bs || !f.os || !f.sd) && f.tnt && rx[0] == u':') {
                f.ddm += 1;
                f.Me.Caption += u"         " + legacy::plainNumber(f.ddm);
                rx = timeStamp(f);
            }
            if (f.bub && (f.os || f.bs) && rx[0] == u'3') {
                bootKey(f);
                break;
            }
            if (rx[0] >= 1 && rx[0] <= 31 && rx[0] != 10 && rx[0] != 13)
                rx = kNul;
            if (f.outs) {
                f.Label2.Caption += rx;
                f.selpos = f.goodgirl;
                // The pane shows nothing for the code-0 character.
                const std::u16string_view shown =
                    rx[0] == 0 ? std::u16string_view() : std::u16string_view(rx);
                if (f.tabcr) {
                    pane.insert(f.selpos, u"\r", shown);
                    f.goodgirl += 1;
                    f.tabcr = false;
                } else {
                    pane.insert(f.selpos, {}, shown);
                }
                input::printboy(f, rx);
                f.ib = 0;
            } else {
                // Hide the echo up to the prompt tail: showing resumes behind it.
                i = legacy::instr(batch, f.ntf) + f.ntf.size();
                f.outs = true;
                f.ib = 0;
                f.surface.cls();
                input::penToCorner(f);
                input::setPageText(f);
            }
        }
    } catch (...) {
        pane.apply();
        throw;
    }
    pane.apply();
}

} // namespace

void MSComm1_OnComm(Form1 &f) {
    if (f.MSComm1.CommEvent != 2)
        return;
    if (f.ctrlb)
        machineControl(f);
    if (!f.ctrlb)
        manualControl(f);
}

} // namespace receive
