runner_fuzz(wallpaper_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wallpaper_frames.cpp DEPS extension_wallpaper)
