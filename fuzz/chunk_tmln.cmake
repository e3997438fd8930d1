runner_fuzz(chunk_tmln SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunk_tmln.cpp DEPS instance)
