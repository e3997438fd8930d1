runner_fuzz(shader_blob SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_blob.cpp DEPS gfx_device)
