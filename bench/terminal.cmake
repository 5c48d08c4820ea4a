# The interactive terminal: receive-event throughput with the real pane and surface, its independence from
# how much the pane holds, and the whole program against a flooded pseudo-terminal.
add_executable(bench_terminal ${CMAKE_CURRENT_LIST_DIR}/terminal_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_benchmark_main.cpp)
target_link_libraries(bench_terminal PRIVATE skarvel_qt skarvel_fakes benchmark::benchmark skarvel_warnings)
