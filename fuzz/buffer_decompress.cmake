runner_fuzz(buffer_decompress SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_decompress.cpp DEPS buffer)
