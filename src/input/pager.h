// The form console's scroll-back pager: Ctrl with a mouse button on the text area pages through the page log
// /110.txt and the current page.
#pragma once

#include "app/Form1.h"

namespace input {

// Button: 1 left (older page), 2 right (newer page), 4 middle (newest page); Shift: modifier bits, and the
// paging needs Ctrl alone (2). Every press reads the log again and switches page logging off.
void Label1_MouseDown(app::Form1 &f, int Button, int Shift);

} // namespace input
