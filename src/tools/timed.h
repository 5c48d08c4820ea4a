// Timed input and monitoring.
#pragma once

#include "app/Form1.h"

namespace tools {

void Timer7_Timer(app::Form1 &f);

} // namespace tools
