runner_bench(ws_frames_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_frames_bench.cpp DEPS net websocket_client)
