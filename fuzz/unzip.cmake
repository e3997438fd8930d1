runner_fuzz(unzip SOURCES ${CMAKE_CURRENT_LIST_DIR}/unzip.cpp DEPS file_script)
