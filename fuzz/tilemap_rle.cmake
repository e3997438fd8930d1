runner_fuzz(tilemap_rle SOURCES ${CMAKE_CURRENT_LIST_DIR}/tilemap_rle.cpp DEPS room)
