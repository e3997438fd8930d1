runner_fuzz(ws_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_frames.cpp DEPS net)
