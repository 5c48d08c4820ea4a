// Start-up, shut-down, the shared wait and the pane's word-wrap switch.
#pragma once

#include "app/Form1.h"

#include <filesystem>

namespace app {

void Form_Load(Form1 &f);
void Form_Unload(Form1 &f);
// Waits until more than ns × 20 ms have passed; no event runs meanwhile. ns <= 0 returns at once.
void delay(Form1 &f, double ns);
void AutoSwitchLine(ports::Pane &richText, bool bSwitch);

// The line to the switch broke while open (adapter pulled, far end closed): close it, unlock the port box
// and ask the operator to choose the port again.
void portLost(Form1 &f);

// Copies the sample files of a fresh program folder from `samples` into `folder`, only where absent.
void seedFolder(const std::filesystem::path &samples, const std::filesystem::path &folder);

// Shows the page-log failure once; the console keeps working.
void reportPageLogFailure(Form1 &f);

} // namespace app
