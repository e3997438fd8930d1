runner_bench(load_patch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_patch_bench.cpp DEPS runner game_files)
