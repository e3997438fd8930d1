runner_fuzz(font_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_chunk.cpp DEPS font)
