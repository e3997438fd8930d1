runner_fuzz(buffer_ops SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_buffer_ops.cpp DEPS buffer)
