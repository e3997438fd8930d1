runner_bench(keyframe_store_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/keyframe_store_bench.cpp DEPS sequence vm)
