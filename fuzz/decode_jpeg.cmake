runner_fuzz(decode_jpeg SOURCES ${CMAKE_CURRENT_LIST_DIR}/decode_jpeg.cpp DEPS image)
