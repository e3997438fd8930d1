runner_fuzz(buffer_ops SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_ops.cpp DEPS buffer)
