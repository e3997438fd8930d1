runner_fuzz(decode_packed SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_packed.cpp DEPS image)
