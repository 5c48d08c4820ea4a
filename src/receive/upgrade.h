// The unattended BIOS and OS upgrade, run one step per receive event in machine control.
#pragma once

#include "app/Form1.h"

namespace receive {

// Before the receive event's wait: reads the three script files.
void upgradePrepare(app::Form1& f);
// After the batch is shown: the prompt tests.
void upgradeStep(app::Form1& f);
// The upgrade watchdog.
void Timer3_Timer(app::Form1& f);

} // namespace receive
