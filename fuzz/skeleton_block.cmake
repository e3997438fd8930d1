runner_fuzz(skeleton_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_skeleton_block.cpp DEPS skeleton sprite gfx core)
