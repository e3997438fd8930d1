runner_fuzz(format_placeholders SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_format_placeholders.cpp DEPS builtins)
