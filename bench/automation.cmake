# Bench automation: processor time of timed input while it sends, and the upgrade's reaction to the BIOS prompt.
add_executable(bench_automation ${CMAKE_CURRENT_LIST_DIR}/automation_bench.cpp)
target_link_libraries(bench_automation PRIVATE skarvel_qt skarvel_fakes skarvel_warnings util)
target_compile_definitions(bench_automation PRIVATE SKARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
