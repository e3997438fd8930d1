runner_fuzz(utf8_base64_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_utf8_base64_url.cpp DEPS core)
