runner_fuzz(extn_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_extn_chunk.cpp DEPS extension)
