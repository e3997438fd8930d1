runner_fuzz(highscore_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_highscore_file.cpp DEPS runner)
