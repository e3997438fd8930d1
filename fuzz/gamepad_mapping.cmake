runner_fuzz(gamepad_mapping SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_gamepad_mapping.cpp DEPS input)
