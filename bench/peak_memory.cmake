# Peak resident size of string built-ins and json_parse on texts near the 2 GB string limit.
runner_bench(peak_memory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/peak_memory_bench.cpp
             DEPS builtins ds_script ds buffer file vm value core)
