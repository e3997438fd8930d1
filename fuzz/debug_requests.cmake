runner_fuzz(debug_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_debug_requests.cpp DEPS debug_link)
