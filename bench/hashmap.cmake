runner_bench(hashmap_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/hashmap_bench.cpp DEPS core)
