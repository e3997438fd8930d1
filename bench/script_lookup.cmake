runner_bench(script_lookup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/script_lookup.cpp DEPS runner game_files)
