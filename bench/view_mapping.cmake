runner_bench(view_mapping_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_mapping_bench.cpp DEPS input core)
