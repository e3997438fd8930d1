runner_fuzz(ini_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/ini_file.cpp DEPS core)
