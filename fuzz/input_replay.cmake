runner_fuzz(input_replay SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_input_replay.cpp DEPS input buffer ds)
