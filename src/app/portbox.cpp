#include "app/portbox.h"

#include "app/portwatch.h"

#include "legacy/text.h"

#include <cmath>

namespace app {

namespace {

const Text kTitle = u"Skarvel 串口通信";
const Text kFirstQuestion = u"请选择串口波特率：是，表示“9600,n,8,1”,否，表示“57600,n,8,1”。" + legacy::CRLF +
                            u"取消，表示“115200,n,8,1”。";
const Text kSecondQuestion =
    u"请选择串口波特率：是，表示“115200,n,8,1”,否，表示“38400,n,8,1”。" + legacy::CRLF;

} // namespace

void Text1_MouseDown(Form1 &f) {
    f.Text1.Locked = false;
}

void Text1_KeyPress(Form1 &f, int &KeyAscii) {
    if (f.Text1.Locked)
        return;
    if (f.MSComm1.PortOpen())
        f.MSComm1.setPortOpen(false);
    if (!(legacy::isNumeric(f.Text1.Text) && KeyAscii == 13))
        return;
    // The operator confirmed a port number: a vanished port is no longer watched for. A stray key in the box
    // does not end the watch.
    if (f.portWatch.watching)
        endPortWatch(f);
    try {
        KeyAscii = 0;
        const double whole = std::floor(legacy::toNumber(f.Text1.Text));
        if (whole < -32768 || whole > 32767)
            throw CommError{kCommBadSettings};
        const int n = static_cast<int>(whole);
        // A new port number is set; the same one as the last confirmation is kept, and only then does Cancel
        // lead to the second question (the one way to 38400).
        const bool newPort = n != f.lastcom;
        if (newPort) {
            // The control accepts port numbers 1 to 255 only.
            if (n < 1 || n > 255)
                throw CommError{kCommBadSettings};
            f.MSComm1.CommPort = n;
        }
        f.MSComm1.InputLen = 10240;
        f.MSComm1.InputMode = 0;
        switch (f.dialogs.msgBox(kFirstQuestion, ports::Buttons::YesNoCancel, kTitle)) {
        case ports::Answer::Yes:
            f.band = u"9600,n,8,1";
            break;
        case ports::Answer::No:
            f.band = u"57600,n,8,1";
            break;
        default:
            f.band = newPort || f.dialogs.msgBox(kSecondQuestion, ports::Buttons::YesNo, kTitle) ==
                                    ports::Answer::Yes
                         ? u"115200,n,8,1"
                         : u"38400,n,8,1";
            break;
        }
        f.MSComm1.Settings = f.band;
        f.MSComm1.InBufferSize = 10240;
        f.MSComm1.OutBufferSize = 512;
        f.MSComm1.Handshaking = 0;
        f.MSComm1.RThreshold = 1;
        f.MSComm1.SThreshold = 0;
        if (!f.MSComm1.PortOpen()) {
            f.MSComm1.setPortOpen(true);
            f.Text1.Locked = true;
        }
        f.lastcom = n;
    } catch (const CommError &e) {
        if (e.number == kCommInvalidPort)
            f.dialogs.msgBox(u"这台电脑上没有这个串口号：" + f.Text1.Text +
                                 u"，如果是USB转串口，请到设备管理器中查看正确的串口号码" +
                                 missingPortHelp(f, f.MSComm1.CommPort),
                             ports::Buttons::Ok, ports::kDefaultTitle);
        else if (e.number == kCommCannotOpen)
            f.dialogs.msgBox(openFailureMessage(f, f.MSComm1.CommPort), ports::Buttons::Ok,
                             ports::kDefaultTitle);
    }
}

} // namespace app
