# A script throw caught three frames up against a C++ throw caught three functions up.
runner_bench(exceptions_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/exceptions_bench.cpp DEPS vm runner_tools)
