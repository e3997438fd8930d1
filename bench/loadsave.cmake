runner_bench(loadsave_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/loadsave_bench.cpp DEPS file)
