# The interactive terminal through the whole window over a pseudo-terminal: typed-line pacing on the wire,
# and processor time in both consoles against a flooded line.
add_executable(bench_terminal_window ${CMAKE_CURRENT_LIST_DIR}/terminal_window_bench.cpp)
target_link_libraries(bench_terminal_window PRIVATE skarvel_qt skarvel_fakes Qt6::Test skarvel_warnings util)
target_compile_definitions(bench_terminal_window PRIVATE SKARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
