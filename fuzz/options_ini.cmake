runner_fuzz(options_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_options_ini.cpp DEPS runner)
