runner_fuzz(datafile_list SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_datafile_list.cpp DEPS runner_tools)
