#pragma once

namespace pool {

// Why libpq cannot be loaded (the dynamic loader's words), or null once it is loaded. Loads it on first use.
const char *libpqProblem();

} // namespace pool
