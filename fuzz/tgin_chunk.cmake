runner_fuzz(tgin_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_tgin_chunk.cpp DEPS gfx)
