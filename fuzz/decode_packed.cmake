runner_fuzz(decode_packed SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_decode_packed.cpp DEPS image)
