runner_fuzz(video_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_video_open.cpp DEPS video)
