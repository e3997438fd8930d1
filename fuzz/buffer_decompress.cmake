runner_fuzz(buffer_decompress SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_buffer_decompress.cpp DEPS buffer)
