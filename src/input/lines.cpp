/*
 * Cuts text at each CR into numbered line tables and sends pasted blocks. cutLines holds the one
 * scanning loop, and a store callback decides where each line goes and can stop the cut early.
 * bsfun fills bsline and sets scn and scd, and tsfun fills tsline, keeping the newest lines when
 * there are too many. copyandsend puts the pending typed characters in front of a block, ends it
 * with CRLF, cuts it with bsfun and sends the cut lines. It then clears the typed line, or writes
 * a closing CR.
 */
#include "input/lines.h"

#include "app/sending.h"
#include "app/startup.h"
#include "legacy/text.h"

#include <algorithm>

namespace input {

namespace {

// Splits at each CR into table slots 1.. and returns one more than the number of lines stored. The scan is
// linear: the same lines as examining ever longer pieces from the last cut.
template <typename Store> double cutLines(std::u16string_view st, Store store) {
    // Slots start at 1, so the result is one past the last stored slot: "ab\rcd\r" stores slots 1
    // and 2 and returns 3.
    double count = 1;
    std::size_t from = 0;
    for (;;) {
        const auto p = st.find(legacy::CR, from);
        if (p == std::u16string_view::npos)
            break;
        // A store that refuses ends the cut, and the count stays at the refused slot.
        if (!store(static_cast<int>(count), st.substr(from, p - from)))
            break;
        count += 1;
        from = p + 1;
    }
    return count;
}

} // namespace

void bsfun(Form1 &f, std::u16string_view st) {
    f.scd = 1;
    f.scn = cutLines(st, [&](int slot, std::u16string_view line) {
        if (slot > app::Module1::kBsline)
            return false;
        f.bsline[static_cast<std::size_t>(slot)].assign(line);
        // scd counts each stored line with its CR, starting from 1. For "ab\rcd\r" it ends at 7.
        f.scd += static_cast<double>(line.size()) + 1;
        return true;
    });
}

void tsfun(Form1 &f, Text &tst) {
    tst.push_back(legacy::CR);
    // This counts the CR appended just above as well.
    const auto lines = static_cast<std::size_t>(std::count(tst.begin(), tst.end(), legacy::CR));
    std::u16string_view view(tst);
    // Keep the newest lines when the table cannot hold them all.
    const std::size_t cap = app::Module1::kTsline;
    // Each step drops the oldest line through its CR. At most cap lines are left, so the slots run
    // 1..cap.
    for (std::size_t skip = lines > cap ? lines - cap : 0; skip > 0; --skip)
        view.remove_prefix(view.find(legacy::CR) + 1);
    f.tscn = cutLines(view, [&](int slot, std::u16string_view line) {
        f.tsline[static_cast<std::size_t>(slot)].assign(line);
        return true;
    });
}

void copyandsend(Form1 &f, Text &copycontent) {
    // Whether characters are typed is judged by slot 0, not by ib.
    const bool typed = !f.keyline[0].empty();
    const auto typedCount = static_cast<std::size_t>(std::clamp(f.ib, 0.0, double(app::Module1::kKeyline)));
    if (typed) {
        Text prefix;
        for (std::size_t k = 0; k < typedCount; ++k)
            prefix += f.keyline[k];
        // copycontent is replaced here, so the caller's text changes.
        copycontent = prefix + copycontent + legacy::CRLF;
    } else {
        copycontent += legacy::CRLF;
    }
    f.outs = true;
    // The appended CRLF gives the last line a CR, so bsfun stores it; the LF after that CR is not
    // a line.
    bsfun(f, copycontent);
    f.events.doEvents();
    const bool whole =
        app::sendCutLines(f, u"粘贴的文本", {.pause = f.hold, .reset = app::Pacing::Reset::AfterPause})
            .whole();
    // Typed slots 0..ib are emptied. The closing CR goes out only when no characters were typed
    // and the whole block was sent.
    if (typed) {
        const auto last = static_cast<std::size_t>(std::clamp(f.ib, 0.0, double(app::Module1::kKeyline)));
        for (std::size_t k = 0; k <= last; ++k)
            f.keyline[k].clear();
    } else if (whole) {
        f.MSComm1.Output(legacy::chr(13));
    }
}

} // namespace input
