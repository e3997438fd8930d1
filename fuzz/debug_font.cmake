runner_fuzz(debug_font SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_debug_font.cpp DEPS debug_views)
