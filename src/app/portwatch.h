// A port that vanishes while open (adapter pulled, the COMn link's device gone): no box. The window shows the
// port closed until it is open again, and the same port number is watched for, at most every 250 ms, until it
// comes back; 300 ms later it is reopened with the same line settings and the procedures go on. Also what the
// operator is told about closed and missing ports.
#pragma once

#include "app/Form1.h"

namespace app {

void portLost(Form1 &f);
// The watch's tick (its own timer).
void PortWatch_Timer(Form1 &f);
// The operator confirmed a port number (another or the same one) in the port box: the watch ends.
void endPortWatch(Form1 &f);
// A typed line or control key while the port is closed is not sent: a beep, and once per closed period a word
// in the status label.
void refuseWhileClosed(Form1 &f);
// The lines added to the message for a port number that does not exist: where port n comes from on this
// platform, the serial ports the machine has, and how to make one of them port n.
Text missingPortHelp(Form1 &f, int n);
// The message for port n that exists and could not be opened: why, as the system tells it (no right to it,
// another program holds it, no serial device), and what to do about it.
Text openFailureMessage(Form1 &f, int n);

} // namespace app
