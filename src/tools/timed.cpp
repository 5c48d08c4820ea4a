#include "tools/timed.h"

#include "app/scripts.h"
#include "app/sending.h"
#include "app/startup.h"
#include "input/lines.h"
#include "legacy/text.h"

namespace tools {

namespace {

using app::Form1;
using app::Text;

// Notices in the status label: timed input goes on, and a later success takes its notice away again.
const Text kInputNoticeHead = u"定时输入：";

Text inputNotice(Form1 &f, const app::ScriptFile &script) {
    return kInputNoticeHead + app::scriptRefusal(app::shownPath(f.folder, u"/dingshi.txt"), script) +
           u"，这次没有发送，定时输入照常运行。";
}
Text snapshotNotice(Form1 &f) {
    return u"监控：无法写入 " + app::shownPath(f.folder, u"/history.txt") +
           u"，这次的串口内容没有保存，定时输入与监控照常运行。";
}

void notice(Form1 &f, const Text &text, bool failed) {
    if (failed)
        f.Label1.Caption = text;
    else if (f.Label1.Caption == text)
        f.Label1.Caption.clear();
}

void timedSending(Form1 &f) {
    auto script = app::readScript(f.folder, u"/dingshi.txt");
    if (!app::usable(script)) {
        f.Label1.Caption = inputNotice(f, script);
        return;
    }
    // The file is there again: its notice goes.
    if (f.Label1.Caption.starts_with(kInputNoticeHead))
        f.Label1.Caption.clear();
    f.bstring = std::move(script.text);
    input::bsfun(f, f.bstring);
    // 2 s before the first line, 1.62 s after each.
    app::sendCutLines(f, u"dingshi.txt",
                      {.pause = 81, .reset = app::Pacing::Reset::AfterPause, .first = 100});
}

void snapshot(Form1 &f) {
    const Text &pane = f.RichTextBox1.text();
    Text record;
    record.reserve(pane.size() + 4);
    record += u'"';
    record += pane;
    record += u'"';
    record += legacy::CRLF;
    notice(f, snapshotNotice(f), !f.folder.rewrite(u"\\history.txt", record));
}

} // namespace

void Timer7_Timer(Form1 &f) {
    f.din += 2;
    f.fin += 2;
    if (f.din > 360) {
        timedSending(f);
        f.din = 0;
    }
    if (f.fin > 1000) {
        snapshot(f);
        f.fin = 0;
    }
}

} // namespace tools
