runner_fuzz(vector_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vector_stream.cpp DEPS sprite gfx gfx_device)
