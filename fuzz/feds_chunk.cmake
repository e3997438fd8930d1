runner_fuzz(feds_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_feds_chunk.cpp DEPS room_effects)
