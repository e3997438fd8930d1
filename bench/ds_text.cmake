runner_bench(ds_text_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds_text_bench.cpp DEPS ds vm value core)
