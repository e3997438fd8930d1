runner_fuzz(unzip SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_unzip.cpp DEPS file_script)
