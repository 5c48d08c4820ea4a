# The line's decoder: the cost per received byte of a console stream, of UTF-8 Chinese and of the Windows code
# page; and the UTF-8 decoder the line used before, for comparison.
add_executable(bench_decoder ${CMAKE_CURRENT_LIST_DIR}/decoder_bench.cpp)
target_link_libraries(bench_decoder PRIVATE skarvel_core Qt6::Core benchmark::benchmark skarvel_warnings)
