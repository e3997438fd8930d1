runner_bench(skeleton_pose_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_pose_bench.cpp DEPS skeleton)
