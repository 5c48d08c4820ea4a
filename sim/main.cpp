// skarvel-sim: a simulated network switch on a pseudo-terminal.
#include "options.h"
#include "runner.h"

#include <cstdio>
#include <string>
#include <vector>

// Parses the arguments. On a bad option it prints the error and the usage text to stderr and exits
// with 2, and for help it prints the usage to stdout. Otherwise it returns the simulator's exit
// status.
int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = skarvel::sim::parseOptions(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "skarvel-sim: %s\n%s", parsed.error.c_str(), skarvel::sim::usageText());
        return 2;
    }
    if (parsed.options.help) {
        std::fputs(skarvel::sim::usageText(), stdout);
        return 0;
    }
    return skarvel::sim::runSimulator(parsed.options);
}
