# Start-up time of the program and the accuracy and cost of the shared wait.
add_executable(bench_foundation ${CMAKE_CURRENT_LIST_DIR}/foundation_bench.cpp)
target_link_libraries(bench_foundation PRIVATE skarvel_qt skarvel_fakes skarvel_warnings util)
# The floor under the start-up: a minimal Qt Widgets window, started alternately with the program.
add_executable(bench_qt_floor ${CMAKE_CURRENT_LIST_DIR}/qt_floor.cpp)
target_link_libraries(bench_qt_floor PRIVATE Qt6::Widgets skarvel_warnings)
target_include_directories(bench_qt_floor PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_compile_definitions(bench_foundation PRIVATE SKARVEL_EXE="$<TARGET_FILE:skarvel>"
                                                    QT_FLOOR_EXE="$<TARGET_FILE:bench_qt_floor>"
                                                    SKARVEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_foundation skarvel bench_qt_floor)
