runner_fuzz(chunk_path SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_path.cpp DEPS instance)
