runner_fuzz(ini_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ini_file.cpp DEPS core)
