// The receive event: everything the switch sends comes through here.
#pragma once

#include "app/Form1.h"

namespace receive {

void MSComm1_OnComm(app::Form1 &f);

// A run of progress characters: kProgressRun or more "%" in a row, the bar of a progress flood. A percentage
// or a "% Unknown command" holds one "%".
inline constexpr std::size_t kProgressRun = 3;
// The batch without its runs of progress characters. `runBefore` is the number of "%" in a row that ended the
// batch before, so a run that goes on from there counts from its start; it becomes the count that ends this
// batch. The "%" shown before a run had grown to kProgressRun (at most two, when a batch ended inside them)
// stay shown.
app::Text withoutProgressRuns(std::u16string_view batch, std::size_t &runBefore);

} // namespace receive
