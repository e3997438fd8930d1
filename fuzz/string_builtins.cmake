runner_fuzz(string_builtins SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_string_builtins.cpp DEPS builtins)
