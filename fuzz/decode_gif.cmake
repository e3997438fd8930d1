runner_fuzz(decode_gif SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_decode_gif.cpp DEPS image)
