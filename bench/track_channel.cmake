runner_bench(track_channel_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/track_channel_bench.cpp DEPS sequence vm)
