// The port box: choosing the port number and the line settings.
#pragma once

#include "app/Form1.h"

namespace app {

// Any mouse button on the box unlocks it.
void Text1_MouseDown(Form1 &f);
// Every character typed into the box; Enter on a number confirms it (KeyAscii becomes 0).
void Text1_KeyPress(Form1 &f, int &KeyAscii);

} // namespace app
