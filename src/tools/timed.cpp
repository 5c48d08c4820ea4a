#include "tools/timed.h"

namespace tools {

void Timer7_Timer(app::Form1& f) { (void)f; }

} // namespace tools
