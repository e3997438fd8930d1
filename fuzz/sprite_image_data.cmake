runner_fuzz(sprite_image_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sprite_image_data.cpp DEPS sprite gfx)
