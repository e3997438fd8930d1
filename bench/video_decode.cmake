# Video_ReadFrame over a 1280x720 MPEG-4 Part 2 file made in the set-up, against libav's own
# send/receive decode plus sws_scale to RGBA on the same file.
runner_bench(video_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_decode_bench.cpp ${PROJECT_SOURCE_DIR}/tests/platform/video/make_video.cpp
  DEPS video_player libav_link)
target_include_directories(video_decode_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
