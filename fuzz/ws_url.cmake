runner_fuzz(ws_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_url.cpp DEPS net)
