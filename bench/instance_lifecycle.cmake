runner_bench(instance_lifecycle_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_lifecycle_bench.cpp DEPS room instance vm)
