runner_fuzz(js_to_number SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_js_to_number.cpp DEPS vm)
