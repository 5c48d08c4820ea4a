// MAC address writing, one step per receive event in MAC mode.
#pragma once

#include "app/Form1.h"

namespace receive {

// The MAC-mode key (Esc in the form console in machine control). True when the key is consumed.
bool macModeKey(app::Form1& f);
void macStep(app::Form1& f);
// The MAC-writing watchdog.
void Timer2_Timer(app::Form1& f);

} // namespace receive
