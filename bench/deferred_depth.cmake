runner_bench(deferred_depth_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/deferred_depth_bench.cpp DEPS runner)
