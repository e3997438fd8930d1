runner_bench(instance_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_bench.cpp DEPS instance vm)
