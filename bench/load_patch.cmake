runner_bench(load_patch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_patch.cpp DEPS runner game_files)
