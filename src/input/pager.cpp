#include "input/pager.h"

namespace input {

void Label1_MouseDown(app::Form1& f, int Button, int Shift) { (void)f, (void)Button, (void)Shift; }

} // namespace input
