runner_fuzz(chunk_seqn SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_seqn.cpp DEPS sequence)
