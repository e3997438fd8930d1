# Every collision query form at 1,000 and 10,000 instances: time, hits and allocations per query.
runner_bench(collision_query_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision_query_bench.cpp DEPS instance vm)
