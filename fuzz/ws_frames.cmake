runner_fuzz(ws_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_frames.cpp DEPS net)
