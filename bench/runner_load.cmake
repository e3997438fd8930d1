runner_bench(runner_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runner_load_bench.cpp DEPS runner game_builder)
