/*
 * Turns a unit record's procedure and result into the lowercase names the records use, by plain
 * comparison and switch.
 */
#include "ports/UnitRecords.h"

namespace ports {

std::u16string unitProcedureName(UnitProcedure p) {
    return p == UnitProcedure::Mac ? u"mac" : u"upgrade";
}

std::u16string unitResultName(UnitResult r) {
    switch (r) {
    case UnitResult::Done:
        return u"done";
    case UnitResult::Watchdog:
        return u"watchdog";
    case UnitResult::Aborted:
        return u"aborted";
    case UnitResult::Restarted:
        return u"restarted";
    case UnitResult::Doubt:
        return u"doubt";
    }
    // Reached only for a value outside the five named results, which is then named aborted.
    return u"aborted";
}

} // namespace ports
