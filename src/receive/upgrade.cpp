#include "receive/upgrade.h"

namespace receive {

void upgradePrepare(app::Form1& f) { (void)f; }
void upgradeStep(app::Form1& f) { (void)f; }
void Timer3_Timer(app::Form1& f) { (void)f; }

} // namespace receive
