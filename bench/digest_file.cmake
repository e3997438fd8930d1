runner_bench(digest_file_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_file_bench.cpp DEPS extension_platform)
