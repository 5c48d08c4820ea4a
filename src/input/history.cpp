#include "input/history.h"

#include "app/sending.h"
#include "app/startup.h"
#include "input/printboy.h"
#include "legacy/text.h"

#include <algorithm>

namespace input {

using app::Form1;
using app::Module1;
using app::Text;

bool shangcb(const Form1 &f, std::u16string_view shtest) {
    for (int i = 1; i <= std::min(f.cmdcount, Module1::kCmdhist); ++i)
        if (f.cmdhist[static_cast<std::size_t>(i)] == shtest)
            return true;
    return false;
}

void storeHistory(Form1 &f, std::u16string_view line) {
    if (line.size() < 6 || shangcb(f, line))
        return;
    if (f.cmdcount >= Module1::kCmdhist) {
        // The table is full: the oldest entry gives way.
        std::rotate(f.cmdhist.begin() + 1, f.cmdhist.begin() + 2, f.cmdhist.end());
        f.cmdcount = Module1::kCmdhist;
    } else {
        f.cmdcount += 1;
    }
    f.cmdhist[static_cast<std::size_t>(f.cmdcount)].assign(line);
    f.cmdpos = f.cmdcount + 1;
}

std::u16string_view historyEntry(const Form1 &f, int pos) {
    if (pos < 1 || pos > Module1::kCmdhist)
        return {};
    return f.cmdhist[static_cast<std::size_t>(pos)];
}

void recalledEnter(Form1 &f) {
    if (f.cmdpos >= 1 && f.MSComm1.PortOpen()) {
        const Text entry(historyEntry(f, f.cmdpos));
        app::sendCharacters(f, entry, {.pause = f.hold});
    }
    f.recall = false;
    f.cmdpos = f.cmdcount;
}

void historyMove(Form1 &f, int step, Console console) {
    f.recall = true;
    // Down stops one place past the table's end, where the entry is empty.
    f.cmdpos = std::min(f.cmdpos + step, Module1::kCmdhist + 1);
    if (f.cmdpos < 1) {
        f.cmdpos = 1;
        return;
    }
    const std::u16string_view entry = historyEntry(f, f.cmdpos);
    if (console == Console::Form) {
        printboy(f, entry);
    } else {
        f.RichTextBox1.setSelStart(f.selpos);
        f.RichTextBox1.insertAtCaret(entry);
    }
}

void tabCompletion(Form1 &f, Console console) {
    f.tabcr = true;
    // The tails of the console text are examined from one character up, stopping at the first tail that holds
    // a CR (never the whole text): so the last tail is the text from its last CR on, or all but the first
    // character when no CR stands after it.
    // The form console's page text holds the typed characters' echo; the pane shows only what the switch
    // sent, so the characters typed since are added behind it.
    Text paneAndTyped;
    if (console == Console::Pane) {
        const auto typed = static_cast<std::size_t>(std::clamp(f.ib, 0.0, double(Module1::kKeyline)));
        // Only the pane's last line matters (from the character before its last CR on).
        const Text &pane = f.RichTextBox1.text();
        const std::size_t lastCr = pane.rfind(legacy::CR);
        paneAndTyped = pane.substr(lastCr != Text::npos && lastCr >= 1 ? lastCr - 1 : 0);
        for (std::size_t k = 0; k < typed; ++k)
            paneAndTyped += f.keyline[k];
    }
    const Text &all = console == Console::Form ? f.Label2.Caption : paneAndTyped;
    const std::size_t n = all.size();
    if (n >= 2) {
        const std::size_t lastCr = all.rfind(legacy::CR);
        const bool crFound = lastCr != Text::npos && lastCr >= 1;
        const std::size_t i = crFound ? n - lastCr : n - 1;
        f.ntf = all.substr(n - i);
        const std::size_t hash = f.ntf.find(u'#');
        if (hash != Text::npos) {
            f.bntxb = static_cast<double>(i);
            f.ntfenter = f.ntf.substr(hash + 1);
        }
        if (crFound)
            f.bntxc = static_cast<double>(i);
    }
    if (!(f.bntxb > 0 && f.bntxc > 0))
        return;
    f.sib = f.ntfenter + u"\t\t\r";
    const Text sib = f.sib; // a handler run at the events point must not change what is being sent
    if (console == Console::Form) {
        if (!app::sendCharacters(f, sib, {.pause = f.hold}).whole())
            return;
    } else {
        f.events.doEvents();
        if (f.MSComm1.PortOpen() &&
            !app::sendCharacters(f, sib, {.pause = f.hold, .reset = app::Pacing::Reset::BeforePause}).whole())
            return;
    }
    // The completed line's echo is held back up to the prompt (a completion cut short hides nothing).
    f.outs = false;
    // The count the switch's completed line is matched against; kept within the typed-line table.
    f.ib = std::min(2 * f.ib + f.bntxc - 1, static_cast<double>(Module1::kKeyline));
}

} // namespace input
