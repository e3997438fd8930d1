runner_bench(alloc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/alloc_bench.cpp DEPS core)
