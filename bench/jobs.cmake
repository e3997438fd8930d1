runner_bench(jobs_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/jobs_bench.cpp DEPS core)
