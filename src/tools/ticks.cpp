/*
 * Sends each window timer's tick to the handler for that timer, so every timer's behaviour is
 * looked up in one place.
 */
#include "tools/ticks.h"

#include "app/layout.h"
#include "app/portwatch.h"
#include "receive/mac.h"
#include "receive/upgrade.h"
#include "tools/modes.h"
#include "tools/timed.h"

namespace tools {

// An id with no case here returns without doing anything.
void timerTick(app::Form1 &f, ports::TimerId id) {
    switch (id) {
    case ports::TimerId::ScriptLine:
        Timer1_Timer(f);
        break;
    case ports::TimerId::MacWatchdog:
        receive::Timer2_Timer(f);
        break;
    case ports::TimerId::UpgradeWatchdog:
        receive::Timer3_Timer(f);
        break;
    case ports::TimerId::ScriptEnter:
        Timer5_Timer(f);
        break;
    case ports::TimerId::BannerRepaint:
        app::Timer6_Timer(f);
        break;
    case ports::TimerId::TimedInput:
        Timer7_Timer(f);
        break;
    case ports::TimerId::PortWatch:
        app::PortWatch_Timer(f);
        break;
    }
}

} // namespace tools
