runner_bench(profiler_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/profiler_bench.cpp DEPS profile)
