runner_fuzz(js_to_number SOURCES ${CMAKE_CURRENT_LIST_DIR}/js_to_number.cpp DEPS vm)
