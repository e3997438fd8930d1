runner_fuzz(source_lines SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_source_lines.cpp DEPS vm)
