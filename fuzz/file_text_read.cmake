runner_fuzz(file_text_read SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_file_text_read.cpp DEPS file_script)
