runner_fuzz(chunk_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_chunk_path.cpp DEPS instance)
