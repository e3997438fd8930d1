runner_bench(flexpanel_struct_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/flexpanel_struct_bench.cpp DEPS ui flexbox ds_script ds buffer file vm value core)
