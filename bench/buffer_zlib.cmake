runner_bench(buffer_zlib_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_zlib_bench.cpp DEPS buffer)
