/*
 * Prepares the window and the serial control at start-up, and holds the wait and the once-only
 * failure reports that other code calls. Form_Load resets the window's state, sizes the panes to
 * the window and lines up the option column. It then opens port 1 at 9600,n,8,1 unless a port is
 * already open. A CommError raised on the way becomes a message to the operator instead of ending
 * the program. Each report sets its flag before it speaks, so later failures of the same log add
 * nothing.
 */
#include "app/startup.h"

#include "app/portwatch.h"

#include "legacy/text.h"

namespace app {

using legacy::CRLF;

void delay(Form1 &f, double ns) {
    // The test !(ns > 0) makes NaN return at once, along with zero and negative values.
    if (!(ns > 0))
        return;
    delaySince(f, f.clock.now(), ns);
}

void delaySince(Form1 &f, double since, double ns) {
    if (!(ns > 0))
        return;
    // The deadline is since + ns × 0.02 on f.clock: with a clock counting seconds, ns = 50 waits
    // until one second after since.
    f.clock.waitUntil(since + ns * 0.02);
}

void AutoSwitchLine(ports::Pane &richText, bool bSwitch) {
    richText.setWordWrap(bSwitch);
}

void reportPageLogFailure(Form1 &f) {
    if (f.pageLogFailureShown)
        return;
    // The flag is set first, so every later call returns at once.
    f.pageLogFailureShown = true;
    f.dialogs.msgBox(u"页面日志文件 " + f.folder.displayRoot() +
                         u"/110.txt 无法写入，控制台照常工作，但翻页记录不会保存。",
                     ports::Buttons::Ok, ports::kDefaultTitle);
}

void reportSessionLogFailure(Form1 &f) {
    if (f.sessionLogFailureShown)
        return;
    f.sessionLogFailureShown = true;
    // The message goes to the status label, which later captions overwrite; the flag still keeps
    // it from being said again.
    f.Label1.Caption =
        u"会话日志 " + f.folder.displayRoot() + u"/logs 无法写入：终端照常工作，但收发的内容不会记入日志。";
}

namespace {

// The counter of MAC addresses written: a missing, empty or unreadable file starts it at 0 and
// tells the operator, instead of stopping start-up half way.
void readMacCounter(Form1 &f) {
    const auto content = f.folder.read(u"/macna.txt");
    double v = 0;
    if (content && legacy::readFirstNumber(*content, v)) {
        f.macna = v;
        return;
    }
    // Any failure, a missing file as much as one without a readable number, resets the counter to
    // 0 and marks it as not read.
    f.macna = 0;
    f.macRecord.counterRead = false;
    f.Label1.Caption = u"注意：没有读到 macna.txt 中的MAC地址计数，计数从 0 开始。";
}

} // namespace

void Form_Load(Form1 &f) {
    try {
        f.din = 0, f.fin = 0;
        f.goodgirl = 0;
        f.outs = true;
        f.cmdcount = 0, f.tabcr = false;
        AutoSwitchLine(f.RichTextBox1, false);
        f.RichTextBox1.setBackColor(rgb(168, 221, 155));
        f.alo = 0;
        f.RichTextBox3.setVisible(false);
        f.RichTextBox2.setVisible(false);
        readMacCounter(f);
        f.dochang = true;
        f.ufo = legacy::chr(13);
        f.yien = 350;
        // A failed rewrite of the page log is reported, and start-up goes on.
        if (!f.folder.rewrite(u"/110.txt", CRLF))
            reportPageLogFailure(f);
        f.tnt = false;
        f.tn = 1;
        f.Text1.Locked = true;
        f.Me.KeyPreview = true;
        f.RichTextBox1.setVisible(false);
        f.hold = 1;
        f.configrestart = f.configbo = f.holdbios = f.biosos = f.holdos = f.ctrlb = false;
        f.bub = true;

        const double W = f.Me.Width, H = f.Me.Height;
        ports::Rect r1{0, 0, 0.85 * W, 0.8 * H};
        r1.left = (W - r1.width) / 3;
        // For example, W = 10 000 and H = 8 000 give a pane 8 500 by 6 400 at left 500 and top (8
        // 000 − 6 400 − 500) / 2 = 550; both hidden panes share this rectangle.
        r1.top = (H - r1.height - 500) / 2;
        f.RichTextBox1.setGeometry(r1);
        f.RichTextBox3.setGeometry(r1);
        // Each control's right edge ends 0.6 of its own width from the window's right edge: a
        // width of 1 000 in a window of 10 000 gives left 8 400.
        for (Control *c : {static_cast<Control *>(&f.Option1[0]), static_cast<Control *>(&f.Text1),
                           static_cast<Control *>(&f.Option1[1]), static_cast<Control *>(&f.Option1[2])})
            c->Left = W - 1.6 * c->Width;
        f.Option2.Left = W - 1.6 * f.Option1[2].Width;
        // This must follow the loop, which sets the Option1[2].Left that Option1[3] copies.
        f.Option1[3].Left = f.Option1[2].Left;

        f.ddm = 0;
        f.ib = 0;
        f.Label2.Caption.clear();
        f.Me.BackColor = rgb(192, 208, 192);
        f.Text1.BackColor = rgb(192, 208, 192);
        // When the control is already open, its port and settings are left as they are.
        if (!f.MSComm1.PortOpen()) {
            // The initial properties of the serial control. Receive events are raised from this opening on,
            // so the switch is seen at once, before any confirmation in the port box.
            f.MSComm1.CommPort = 1;
            f.MSComm1.Settings = u"9600,n,8,1";
            f.MSComm1.InBufferSize = 1024;
            f.MSComm1.OutBufferSize = 512;
            f.MSComm1.Handshaking = 0;
            f.MSComm1.InputMode = 0;
            f.MSComm1.RThreshold = 1;
            // An error from opening jumps to the catch, which skips the caption and the option
            // resets below.
            f.MSComm1.setPortOpen(true);
        }
        f.Me.Caption = u"Skarvel  @ 串口通信 V2021  ";
        for (auto &o : f.Option1)
            o.Value = false;
        f.Option2.Value = false;
    } catch (const CommError &e) {
        // Only these two error numbers get a message; any other CommError ends start-up silently,
        // with the rest of the body skipped.
        if (e.number == kCommInvalidPort)
            f.dialogs.msgBox(
                u"这台电脑上还没有串口，请先链接usb转串口设备，再运行软件，然后到设备管理器中" + CRLF +
                    u"查看正确的串口号码，并到默认为 1 的文本框更改后，按下回车即可设置波特率！" +
                    missingPortHelp(f, 1),
                ports::Buttons::Ok, ports::kDefaultTitle);
        else if (e.number == kCommCannotOpen)
            f.dialogs.msgBox(openFailureMessage(f, f.MSComm1.CommPort), ports::Buttons::Ok,
                             ports::kDefaultTitle);
    }
}

void Form_Unload(Form1 &) {
    // Nothing is saved on the way out; the serial line is released with the window.
}

} // namespace app
