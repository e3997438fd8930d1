runner_fuzz(string_to_number SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_string_to_number.cpp DEPS vm)
