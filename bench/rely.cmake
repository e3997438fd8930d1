runner_bench(rely_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rely_bench.cpp DEPS net)
