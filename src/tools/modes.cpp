#include "tools/modes.h"

namespace tools {

void Option1_Click(app::Form1& f, int Index) { (void)f, (void)Index; }
void Option2_MouseUp(app::Form1& f) { (void)f; }
void Form_Click(app::Form1& f) { (void)f; }
void Timer1_Timer(app::Form1& f) { (void)f; }
void Timer5_Timer(app::Form1& f) { (void)f; }

} // namespace tools
