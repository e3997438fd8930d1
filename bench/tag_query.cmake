runner_bench(tag_query_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tag_query_bench.cpp DEPS runner)
