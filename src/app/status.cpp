#include "app/status.h"

#include "legacy/text.h"

namespace app {

Text shownCaption(const Form1 &f) {
    if (f.MSComm1.PortOpen())
        return f.Me.Caption;
    if (f.portWatch.watching)
        return f.Me.Caption + u"  【串口 " + legacy::plainNumber(f.portWatch.port) +
               u" 已断开，等待重新接入】";
    return f.Me.Caption + u"  【串口未打开】";
}

std::uint32_t portBoxColor(const Form1 &f) {
    return f.MSComm1.PortOpen() ? f.Text1.BackColor : kClosedPortColor;
}

} // namespace app
