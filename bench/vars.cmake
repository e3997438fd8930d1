runner_bench(vars_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vars_bench.cpp DEPS vm)
