runner_fuzz(tilemap_collision SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tilemap_collision.cpp
  DEPS room_tilemap_collision room sprite sprite_instance background instance vm)
