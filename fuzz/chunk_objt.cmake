runner_fuzz(chunk_objt SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_chunk_objt.cpp DEPS instance)
