runner_fuzz(skeleton_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_skeleton_json.cpp DEPS skeleton_runtime)
