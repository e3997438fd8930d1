runner_fuzz(sprt_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprt_chunk.cpp DEPS sprite)
