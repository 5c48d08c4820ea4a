// The simulator's event loop: port, slow UART, transcript, MAC log, signals.
#pragma once

#include "options.h"

namespace skarvel::sim {

// Runs until SIGTERM/SIGINT or until the terminal closes the port; returns
// the process exit code (0 clean, 1 system failure, 2 bad setup).
int runSimulator(const Options &options);

} // namespace skarvel::sim
