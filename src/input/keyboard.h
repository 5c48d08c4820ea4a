// Keys to the switch in both consoles. Codes are virtual-key codes; Shift is the modifier bit set
// (1 Shift, 2 Ctrl, 4 Alt). Setting a code to 0 cancels the key.
#pragma once

#include "app/Form1.h"

namespace input {

void Form_KeyDown(app::Form1 &f, int &KeyCode, int Shift);
void Form_KeyPress(app::Form1 &f, int &KeyAscii);
void RichTextBox1_KeyDown(app::Form1 &f, int &KeyCode, int Shift);
void RichTextBox1_KeyPress(app::Form1 &f, int &KeyAscii);

} // namespace input
