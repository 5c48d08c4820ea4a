// MAC writing across every kind of switch and every fault around it: the behaviour x fault table.
//
// Each cell runs the real program as a MAC-writing station (the crash driver with an operator on its stdin
// and stdout) on a fresh program folder with a MAC list, against a line of simulated switches of one kind
// (one row of the table), while one fault (one column) strikes at random instants:
//   power-cycle   the switch is power-cycled (the same switch boots again)
//   swap          the technician swaps the switch for the next one
//   drop-1s       the port vanishes for 1 s, the switch perhaps power-cycled or swapped meanwhile
//   drop-10s      the same for 10 s
//   f12           the operator presses F12, then starts machine control and MAC mode again (the mode button,
//                 Esc)
//   esc           the operator switches MAC mode off and on again with Esc
//   manual        the operator switches to manual control and back with the mode button, then MAC mode on
//   kill          the program is killed (SIGKILL) and started again
//   none          no fault: how the kind of switch fares by itself
// The test plays a truthful operator: it answers the program's questions knowing from the simulator's
// transcript which switch is on the bench, and power-cycles a switch that sits silent for 3 s (one the
// program missed the banner of, or left at its prompt after a restart).
//
// After each run it checks, from what each simulated switch stored (the simulator's MAC log) and the
// program's files (macnamac.txt, macdoubt.txt): no address is on two switches; no switch was given two
// different addresses; every address the log lists is held by the switch it names (its serial where the
// switch printed one); every address a switch received and did not confirm is either confirmed later on that
// same switch or reported in doubt. A cell whose line did not finish (its last switch's address never logged)
// fails too.
//
// Environment:
//   SKARVEL_TABLE_LONG=1          the long run: 8 switches per cell, two rounds with different seeds, two 10
//   s
//                                 drops per cell (default: the short run of CI, 3 switches per cell, one
//                                 round)
//   SKARVEL_TABLE_CELLS=A/B,...   only these cells (behaviour/fault; "*" for any: "no-serial/*", "*/kill")
//   SKARVEL_TABLE_SEED=N          the base seed (default: a fresh one, printed); a cell's seed follows from
//   it and
//                                 the cell's name, so one cell runs again alone with the same seed
//   SKARVEL_TABLE_SWITCHES=N      switches per cell
//   SKARVEL_TABLE_JOBS=N          cells run at once (default 6; they mostly wait)
//   SKARVEL_TABLE_KEEP=1          keep each cell's program folder (its path is printed) for a look afterwards
// One cell alone, as a failure message names it:
//   SKARVEL_TABLE_SEED=1234 SKARVEL_TABLE_CELLS=no-serial/swap build/tests/crash/mac_table_test
#include "mac_table.h"

#include <gtest/gtest.h>

namespace {

using namespace mactable;

TEST(MacTable, EveryKindOfSwitchUnderEveryFaultKeepsOneAddressPerSwitch) {
    const Config config = configFromEnvironment();
    const auto columnsOfTable = faults(config.longRun);
    const auto results =
        runTable(kBehaviours, columnsOfTable, config, [&](const Behaviour &b, const Fault &f, int round) {
            return std::make_unique<Cell>(config, b, f, round);
        });
    if (results.empty())
        GTEST_SKIP() << "SKARVEL_TABLE_CELLS selects no cell of this table";
    const std::string table = report(results, kBehaviours, columnsOfTable, config);
    std::printf("%s", table.c_str());
    if (auto path = env("SKARVEL_TABLE_REPORT"))
        std::ofstream(*path) << table;
    for (const auto &failure : failures(results, config))
        ADD_FAILURE() << failure;
}

} // namespace
