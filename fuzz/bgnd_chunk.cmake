runner_fuzz(bgnd_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_bgnd_chunk.cpp DEPS background background_room)
