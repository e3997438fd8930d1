runner_bench(skeleton_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_load_bench.cpp DEPS skeleton_runtime)
