# The MAC list extraction (query1 + devision1) on lists of the sizes a production line uses.
add_executable(bench_mac ${CMAKE_CURRENT_LIST_DIR}/mac_extraction_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_benchmark_main.cpp)
target_link_libraries(bench_mac PRIVATE skarvel_qt skarvel_fakes benchmark::benchmark skarvel_warnings)
