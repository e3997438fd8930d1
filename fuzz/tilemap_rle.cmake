runner_fuzz(tilemap_rle SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tilemap_rle.cpp DEPS room)
