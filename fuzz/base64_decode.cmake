runner_fuzz(base64_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_base64_decode.cpp DEPS buffer)
