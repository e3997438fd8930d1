runner_bench(collision_tree_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision_tree_bench.cpp DEPS instance vm)
