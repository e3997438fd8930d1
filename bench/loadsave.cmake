runner_bench(loadsave_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/loadsave.cpp DEPS file)
