# The house's one warnings policy: warnings are errors on our own targets (never on the libraries we use).
# Every CMake file of the project (the program, the simulated switch and its tests, also when these are built
# alone) links `skarvel_warnings` into its own targets and states no flags of its own.
include_guard(GLOBAL)
if(NOT TARGET skarvel_warnings)
    add_library(skarvel_warnings INTERFACE)
    target_compile_options(skarvel_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Werror)
    # GCC 12 at -O3 reports overlapping copies inside std::u16string concatenation that cannot happen (GCC bug
    # 105329); the release build would otherwise fail on the standard library's own code.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
        target_compile_options(skarvel_warnings INTERFACE -Wno-restrict)
    endif()
endif()
