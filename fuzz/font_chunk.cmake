runner_fuzz(font_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_font_chunk.cpp DEPS font)
