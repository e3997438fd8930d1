runner_bench(physics_world_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics_world_bench.cpp DEPS physics instance vm audio_frontend)
