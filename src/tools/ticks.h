// What each timer of the window does when it ticks: the one table from a timer to its behaviour.
#pragma once

#include "app/Form1.h"
#include "ports/Timers.h"

namespace tools {

// Runs the behaviour of timer `id`'s tick (the caller has checked that the timer is still enabled).
void timerTick(app::Form1 &f, ports::TimerId id);

} // namespace tools
