runner_bench(buffer_typed_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/buffer_typed_bench.cpp DEPS buffer)
