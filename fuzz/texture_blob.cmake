runner_fuzz(texture_blob SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_texture_blob.cpp DEPS gfx_device)
