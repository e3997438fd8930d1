runner_bench(script_execute_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_execute_bench.cpp DEPS runner)
