# How fast the line's send path stops (F12, a far end that dies or stops reading), through the whole window.
add_executable(bench_line_stop ${CMAKE_CURRENT_LIST_DIR}/line_stop_bench.cpp)
target_link_libraries(bench_line_stop PRIVATE skarvel_qt skarvel_fakes Qt6::Test skarvel_warnings util)
target_compile_definitions(bench_line_stop PRIVATE SKARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
