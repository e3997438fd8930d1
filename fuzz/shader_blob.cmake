runner_fuzz(shader_blob SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shader_blob.cpp DEPS gfx_device)
