runner_bench(script_lookup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_lookup_bench.cpp DEPS runner game_files)
