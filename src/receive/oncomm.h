// The receive event: everything the switch sends comes through here.
#pragma once

#include "app/Form1.h"

namespace receive {

void MSComm1_OnComm(app::Form1 &f);

} // namespace receive
