// The mode buttons, manual and machine control, the surface click and the factory reset.
#pragma once

#include "app/Form1.h"

namespace tools {

void Option1_Click(app::Form1& f, int Index);
void Option2_MouseUp(app::Form1& f);
void Form_Click(app::Form1& f);
void Timer1_Timer(app::Form1& f);
void Timer5_Timer(app::Form1& f);

} // namespace tools
