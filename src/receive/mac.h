// MAC address writing, one step per receive event in MAC mode: Ctrl+B at the boot banner, the MAC command of
// the next row at the BIOS prompt, and at the switch's confirmation the row is counted, logged and shown.
#pragma once

#include "app/Form1.h"

namespace receive {

// The MAC-mode key (Esc in the form console in machine control). True when the key is consumed.
bool macModeKey(app::Form1 &f);
void macStep(app::Form1 &f);
// The MAC-writing watchdog.
void Timer2_Timer(app::Form1 &f);

// When the log's last line is the current row, the program stopped after logging that row and before its
// counter was saved: the counter moves on past it and is saved. True when it moved. Run as MAC mode starts.
bool resumeMacCounter(app::Form1 &f);

} // namespace receive
