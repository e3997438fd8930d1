runner_bench(ds_map_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds_map_bench.cpp DEPS ds vm value core)
