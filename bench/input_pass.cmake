runner_bench(input_pass_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_pass_bench.cpp DEPS input)
