runner_bench(precise_collision_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/precise_collision_bench.cpp DEPS instance vm)
