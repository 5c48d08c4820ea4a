# Start-up time of the program and the accuracy and cost of the shared wait.
add_executable(bench_foundation ${CMAKE_CURRENT_LIST_DIR}/foundation_bench.cpp)
target_link_libraries(bench_foundation PRIVATE skarvel_qt skarvel_fakes skarvel_warnings util)
target_compile_definitions(bench_foundation PRIVATE SKARVEL_EXE="$<TARGET_FILE:skarvel>"
                                                    SKARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_foundation skarvel)
