runner_fuzz(skeleton_atlas SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_atlas.cpp DEPS skeleton_runtime)
