# The window: the scroll-back pager's click on page logs of growing size, and the banner painted at a resize.
add_executable(bench_window ${CMAKE_CURRENT_LIST_DIR}/window_bench.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qt_benchmark_main.cpp)
target_link_libraries(bench_window PRIVATE skarvel_qt skarvel_fakes benchmark::benchmark skarvel_warnings)
target_compile_definitions(bench_window PRIVATE SKARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
