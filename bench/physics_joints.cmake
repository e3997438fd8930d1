runner_bench(physics_joints_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics_joints_bench.cpp DEPS physics instance vm audio_frontend)
