# video_draw per frame of a 1920x1080 MPEG-4 Part 2 file made in the set-up (conversion into the
# frame buffer, the upload to the frame surface), against the player's own frame read.
runner_bench(video_draw_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_draw_bench.cpp ${PROJECT_SOURCE_DIR}/tests/platform/video/make_video.cpp
  DEPS extension_platform video_player gfx gfx_device buffer vm libav_link)
target_include_directories(video_draw_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
