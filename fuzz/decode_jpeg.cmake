runner_fuzz(decode_jpeg SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_decode_jpeg.cpp DEPS image)
