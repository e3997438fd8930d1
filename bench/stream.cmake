runner_bench(stream_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_bench.cpp DEPS core)
