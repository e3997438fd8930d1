runner_fuzz(truetype_font SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_truetype_font.cpp DEPS font)
