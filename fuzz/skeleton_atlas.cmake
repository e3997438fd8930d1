runner_fuzz(skeleton_atlas SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_skeleton_atlas.cpp DEPS skeleton_runtime)
