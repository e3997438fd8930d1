runner_fuzz(wallpaper_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallpaper_frames.cpp DEPS extension_wallpaper)
