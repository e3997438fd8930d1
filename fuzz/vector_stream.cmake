runner_fuzz(vector_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/vector_stream.cpp DEPS sprite gfx gfx_device)
