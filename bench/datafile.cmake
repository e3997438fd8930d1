runner_bench(datafile_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/datafile_bench.cpp DEPS runner_tools)
