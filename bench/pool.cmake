# The MAC pool against a private PostgreSQL server that commits to disk: claim + confirm round trip (median
# and 99th percentile, one bench and sixteen at once) and the import of a 100,000-row list.
if(TARGET skarvel_pool AND TARGET skarvel_pg_cluster)
    add_executable(bench_pool ${CMAKE_CURRENT_LIST_DIR}/pool_bench.cpp)
    target_link_libraries(bench_pool PRIVATE skarvel_pool skarvel_pg_cluster skarvel_warnings)
endif()
