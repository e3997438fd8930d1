runner_fuzz(string_builtins SOURCES ${CMAKE_CURRENT_LIST_DIR}/string_builtins.cpp DEPS builtins)
