// Start-up, shut-down, the shared wait and the pane's word-wrap switch.
#pragma once

#include "app/Form1.h"

namespace app {

void Form_Load(Form1 &f);
void Form_Unload(Form1 &f);
// Waits until more than ns × 20 ms have passed; no event runs meanwhile. ns <= 0 returns at once.
void delay(Form1 &f, double ns);
// The same wait, counted from `since` (a time of f.clock) instead of from now.
void delaySince(Form1 &f, double since, double ns);
void AutoSwitchLine(ports::Pane &richText, bool bSwitch);

// Shows the page-log failure once; the console keeps working.
void reportPageLogFailure(Form1 &f);
// Says once in the status label that the session log cannot be written; the terminal works on.
void reportSessionLogFailure(Form1 &f);

} // namespace app
