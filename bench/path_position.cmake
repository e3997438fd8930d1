runner_bench(path_position_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/path_position_bench.cpp DEPS instance vm)
