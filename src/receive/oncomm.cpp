#include "receive/oncomm.h"

namespace receive {

void MSComm1_OnComm(app::Form1& f) { (void)f; }

} // namespace receive
