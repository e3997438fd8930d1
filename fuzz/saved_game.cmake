runner_fuzz(saved_game SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_saved_game.cpp DEPS runner)
