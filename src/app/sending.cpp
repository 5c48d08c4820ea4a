/*
 * Writes either the lines bsfun cut or the characters of a typed line through one loop,
 * sendPieces. The loop waits, writes a piece, optionally resets the transmit buffer, pauses, and
 * optionally writes a trailing text. Before each piece it checks for an abort or quit request and
 * for a broken line. A broken line goes to sendLineLost, which starts the port watch and reports
 * how far the send got. An abort records the cut in f.sendCut.
 */
#include "app/sending.h"

#include "app/portwatch.h"
#include "app/startup.h"
#include "app/status.h"
#include "legacy/text.h"

namespace app {

namespace {

using legacy::plainNumber;

constexpr std::u16string_view kTypedLine = u"输入的命令";

// An abort request and a quit request both stop a send.
bool stopAsked(const Form1 &f) {
    return f.stopSending.abort || f.stopSending.quit;
}

// The pause after a piece, counted from the moment its write returned (a write that returns late never
// shortens the gap before the next one, and the time lost is not paid back), spent in the window's pacing
// wait.
void pause(Form1 &f, double ns) {
    // Zero, negative and NaN pauses are skipped.
    if (!(ns > 0))
        return;
    // The start time is read here, after the write has returned.
    delaySince(f, f.clock.now(), ns);
    f.events.paceWait();
}

template <typename PieceAt>
SendResult sendPieces(Form1 &f, std::u16string_view name, bool characters, int count, PieceAt piece,
                      const Pacing &p) {
    SendResult r;
    r.count = count;
    // Only line sends touch the status: a character send leaves statusNotice and sending as they
    // were.
    const bool shown = !characters;
    if (shown)
        f.statusNotice = {};
    // An abort or quit takes priority over a broken line. The lambda returns true once the send is
    // no longer whole.
    const auto stopped = [&] {
        if (stopAsked(f))
            r.end = SendResult::End::Aborted;
        else if (f.MSComm1.lineBroken())
            r.end = SendResult::End::LineLost;
        return !r.whole();
    };
    pause(f, p.first);
    if (shown)
        f.sending = {Text(name), 0, count};
    // r.sent counts only pieces written together with their trailing text. For example, a line
    // break during piece 6 of 40 leaves sent = 5.
    for (int i = 1; i <= count && !stopped(); ++i) {
        if (shown)
            f.sending.line = i;
        f.MSComm1.Output(piece(i));
        if (f.MSComm1.lineBroken()) {
            r.end = SendResult::End::LineLost;
            break;
        }
        if (p.reset == Pacing::Reset::BeforePause)
            f.MSComm1.resetOutBuffer();
        pause(f, p.pause);
        if (p.reset == Pacing::Reset::AfterPause)
            f.MSComm1.resetOutBuffer();
        if (!p.after.empty()) {
            if (stopped())
                break;
            f.MSComm1.Output(p.after);
            if (f.MSComm1.lineBroken()) {
                r.end = SendResult::End::LineLost;
                break;
            }
        }
        r.sent = i;
    }
    if (shown)
        f.sending = {};
    const Form1::SendCut cut{Text(name), characters, r.sent, count};
    if (r.end == SendResult::End::LineLost)
        sendLineLost(f, cut);
    else if (r.end == SendResult::End::Aborted && f.stopSending.abort)
        f.sendCut = cut;
    return r;
}

} // namespace

SendResult sendCutLines(Form1 &f, std::u16string_view name, const Pacing &p) {
    // The lines are bsline(1) to bsline(scn - 1). With scn = 41 that is 40 lines, and scn of 0 or
    // 1 sends nothing.
    const int count = static_cast<int>(f.scn) - 1;
    return sendPieces(
        f, name, false, std::max(count, 0),
        [&f](int i) { return std::u16string_view(f.bsline[static_cast<std::size_t>(i)]); }, p);
}

SendResult sendCharacters(Form1 &f, std::u16string_view text, const Pacing &p) {
    // Where each character begins: a character outside the basic plane (two elements) is written whole.
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < text.size(); ++k) {
        starts.push_back(k);
        // A high surrogate followed by a low one is one character. For "a😀b" (4 elements), starts
        // becomes {0, 1, 3, 4}, giving 3 pieces, and piece 2 is substr(1, 2). A lone surrogate is
        // a piece of its own.
        if (text[k] >= 0xD800 && text[k] < 0xDC00 && k + 1 < text.size() && text[k + 1] >= 0xDC00 &&
            text[k + 1] < 0xE000)
            ++k;
    }
    starts.push_back(text.size());
    return sendPieces(
        f, kTypedLine, true, static_cast<int>(starts.size()) - 1,
        [&](int i) {
            const auto k = static_cast<std::size_t>(i);
            return text.substr(starts[k - 1], starts[k] - starts[k - 1]);
        },
        p);
}

void sendLineLost(Form1 &f, const Form1::SendCut &cut) {
    // The watch starts only if the port is still open. A port that is already closed leaves the
    // watch state as it is.
    if (f.MSComm1.PortOpen())
        portLost(f);
    const Text said = u"串口断开，" + sendCutText(cut);
    f.Label1.Caption += legacy::CRLF + said + u"。";
    setStatusNotice(f, said);
}

Text sendCutText(const Form1::SendCut &cut) {
    const Text unit = cut.characters ? u"个字符" : u"行";
    // Nothing was sent yet, so the sentence says so instead of "第 0 行".
    if (cut.sent <= 0)
        return cut.name + u" 共 " + plainNumber(cut.count) + u" " + unit + u"，" +
               (cut.characters ? u"一个字符" : u"一行") + u"也没有发送";
    return u"已发送 " + cut.name + u" 第 " + plainNumber(cut.sent) + u" " + unit + u"，共 " +
           plainNumber(cut.count) + u" " + unit + u"，其余没有发送";
}

void setStatusNotice(Form1 &f, const Text &text) {
    // The notice is marked active if the status line can be aborted at the time it is set.
    const bool active = statusLine(f).abortable;
    f.statusNotice = {text, active};
}

void sendLineBreak(Form1 &f) {
    // While the port is closed no break is sent, and the operator is told through
    // refuseWhileClosed.
    if (!f.MSComm1.PortOpen()) {
        refuseWhileClosed(f);
        return;
    }
    f.MSComm1.sendBreak(kBreakMs);
    setStatusNotice(f, u"已发送 BREAK（" + plainNumber(kBreakMs) + u" 毫秒，" + Text(kBreakKeyName) + u"）");
}

} // namespace app
