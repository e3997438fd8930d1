runner_bench(mp_grid_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/mp_grid_bench.cpp DEPS instance vm)
