runner_fuzz(extn_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/extn_chunk.cpp DEPS extension)
