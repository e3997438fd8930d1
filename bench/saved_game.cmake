runner_bench(saved_game_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/saved_game_bench.cpp DEPS runner)
