runner_bench(buffer_async_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_async_bench.cpp DEPS buffer_script input file)
