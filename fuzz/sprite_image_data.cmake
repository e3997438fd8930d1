runner_fuzz(sprite_image_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprite_image_data.cpp DEPS sprite gfx)
