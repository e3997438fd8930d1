runner_bench(debug_records_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_records_bench.cpp DEPS debug_link debug_records instance)
