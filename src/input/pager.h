// The form console's scroll-back pager.
#pragma once

#include "app/Form1.h"

namespace input {

// Button: 1 left, 2 right, 4 middle; Shift: modifier bits (2 = Ctrl alone).
void Label1_MouseDown(app::Form1& f, int Button, int Shift);

} // namespace input
