runner_fuzz(datafile_walk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_datafile_walk.cpp DEPS runner)
