#include "receive/mac.h"

namespace receive {

bool macModeKey(app::Form1& f) {
    (void)f;
    return false;
}
void macStep(app::Form1& f) { (void)f; }
void Timer2_Timer(app::Form1& f) { (void)f; }

} // namespace receive
