runner_fuzz(sprt_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sprt_chunk.cpp DEPS sprite)
