runner_bench(ds_queue_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds_queue_bench.cpp DEPS ds vm value core)
