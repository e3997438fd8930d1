runner_bench(wallpaper_link_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallpaper_link.cpp DEPS extension_wallpaper)
