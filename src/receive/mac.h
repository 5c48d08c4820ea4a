// MAC address writing, one step per receive event in MAC mode: Ctrl+B at the boot banner, the MAC command of
// the next row at the BIOS prompt, and at the switch's confirmation the row is counted, logged and shown.
#pragma once

#include "app/Form1.h"

#include <string_view>

namespace receive {

// The MAC-mode key (Esc in the form console in machine control). True when the key is consumed.
bool macModeKey(app::Form1 &f);
// One step on the batch the receive event just took. The step looks only at what the switch sent since the
// step began, never at the pane, so nothing the operator does to the pane can hide or fake a prompt or a
// confirmation.
void macStep(app::Form1 &f, std::u16string_view batch);
// The line's MAC pool answered or its state changed: Label1 says how it stands, and a switch waiting at its
// prompt for a row is served.
void macPoolChanged(app::Form1 &f);
// The MAC-writing watchdog.
void Timer2_Timer(app::Form1 &f);

} // namespace receive
