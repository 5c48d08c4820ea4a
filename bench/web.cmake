# The line's view: the line page over HTTP for 16 benches and a day of 100,000 unit records (median render),
# and the server's CPU while 16 benches report and 5 browsers watch.
if(TARGET skarvel_lineserver AND TARGET skarvel_pg_cluster)
    add_executable(bench_line_view ${CMAKE_CURRENT_LIST_DIR}/line_view_bench.cpp)
    target_link_libraries(bench_line_view PRIVATE skarvel_lineserver skarvel_pg_cluster skarvel_warnings)
    target_compile_definitions(bench_line_view PRIVATE SKARVEL_POOL_TOOL="$<TARGET_FILE:skarvel-pool>")
    add_dependencies(bench_line_view skarvel-pool)
endif()
