runner_fuzz(load_csv SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_load_csv.cpp DEPS file_script)
