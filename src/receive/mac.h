// MAC address writing, one step per receive event in MAC mode: Ctrl+B at the boot banner, the MAC command of
// the switch's row at the BIOS prompt, and at the switch's confirmation the row is counted, logged and shown.
//
// Which switch is there: the serial number a switch prints while it boots is its identity. A row sent to a
// switch belongs to that switch until it is confirmed there or reported in doubt, and is never sent to
// another switch without a person deciding:
// - the binding (row, address, the switch's serial, time) is on the disk before the command goes out;
// - a confirmation counts for the bound row whenever it comes, also while MAC mode is suspended;
// - the next switch at its prompt while a row is bound: the same serial gets the same row again; another
//   serial leaves the row in doubt and gets a row of its own; no serial to tell by: the operator is asked;
// - a switch the log already lists is not written again without the operator's Yes.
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
// What the switch sent while MAC mode is not running (manual control, the upgrade, MAC mode switched off):
// a command that awaits its confirmation is still confirmed, or its switch seen restarting.
void macWatch(app::Form1 &f, std::u16string_view batch);
// MAC mode ends (the operator, F12, or by itself). Machine control stays as it is; a command that awaits its
// confirmation goes on waiting for it. `clearPane`: the upgrade takes over from an empty pane, so that no
// script is sent for a prompt that arrived while MAC mode had the line.
void leaveMacMode(app::Form1 &f, bool clearPane = true);
// The port was lost: what comes after it may be another switch's.
void macLineBroken(app::Form1 &f);
// The line's MAC pool answered or its state changed: Label1 says how it stands, and a switch waiting at its
// prompt for a row is served.
void macPoolChanged(app::Form1 &f);
// The MAC-writing watchdog.
void Timer2_Timer(app::Form1 &f);

} // namespace receive
