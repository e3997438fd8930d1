runner_fuzz(load_csv SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_csv.cpp DEPS file_script)
