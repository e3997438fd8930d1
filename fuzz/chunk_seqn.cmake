runner_fuzz(chunk_seqn SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_chunk_seqn.cpp DEPS sequence)
