runner_bench(ds_builtins_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds_builtins_bench.cpp DEPS ds_script ds buffer file vm value core)
