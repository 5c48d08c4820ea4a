// The unattended BIOS and OS upgrade, run one step per receive event in machine control.
#pragma once

#include "app/Form1.h"

namespace receive {

// Before the receive event's wait: reads /test.txt, /BIOS.txt (into bstring) and /OS.txt. A file that cannot
// be read is told in the status label once per upgrade, and its script is not sent while it stays unreadable.
void upgradePrepare(app::Form1 &f);
// After the batch is shown: the prompt tests on the pane's whole text, in their order.
void upgradeStep(app::Form1 &f);
// The upgrade watchdog: reports on its 121st tick and stops; the stage flags stay as they are.
void Timer3_Timer(app::Form1 &f);

} // namespace receive
