#include "input/keyboard.h"

namespace input {

void Form_KeyDown(app::Form1& f, int& KeyCode, int Shift) { (void)f, (void)KeyCode, (void)Shift; }
void Form_KeyPress(app::Form1& f, int& KeyAscii) { (void)f, (void)KeyAscii; }
void RichTextBox1_KeyDown(app::Form1& f, int& KeyCode, int Shift) { (void)f, (void)KeyCode, (void)Shift; }
void RichTextBox1_KeyPress(app::Form1& f, int& KeyAscii) { (void)f, (void)KeyAscii; }

} // namespace input
