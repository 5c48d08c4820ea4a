// The mode buttons, manual and machine control, the surface click and the factory reset.
#pragma once

#include "app/Form1.h"

namespace tools {

// Arms "bs" (0), "os" (1), "sda" (2) or switches timed input on (3). A script file that cannot be read arms
// nothing and is named to the operator.
void Option1_Click(app::Form1 &f, int Index);
// Flips between manual and machine control; entering machine control resets every procedure.
void Option2_MouseUp(app::Form1 &f);
// Fires what is armed; with nothing armed, offers the factory reset.
void Form_Click(app::Form1 &f);
// The paced sender: one line of the pending script per tick.
void Timer1_Timer(app::Form1 &f);
// CR LF once, three seconds after a confirmed factory reset.
void Timer5_Timer(app::Form1 &f);

} // namespace tools
