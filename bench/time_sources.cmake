runner_bench(time_sources_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_sources_bench.cpp DEPS runner)
