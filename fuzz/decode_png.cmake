runner_fuzz(decode_png SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_decode_png.cpp DEPS image)
