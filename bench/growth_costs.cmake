runner_bench(growth_costs_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/growth_costs_bench.cpp DEPS runner builtins instance ds)
