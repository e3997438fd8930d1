runner_fuzz(chunk_tmln SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_chunk_tmln.cpp DEPS instance)
