# The pane console's cost per received batch against the length of the current line.
add_executable(bench_pane ${CMAKE_CURRENT_LIST_DIR}/pane_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_benchmark_main.cpp)
target_link_libraries(bench_pane PRIVATE skarvel_qt skarvel_fakes benchmark::benchmark skarvel_warnings)
