// The window's layout on every resize, and the banner picture.
#pragma once

#include "app/Form1.h"

namespace app {

void Form_Resize(Form1& f);
void Timer6_Timer(Form1& f);

} // namespace app
