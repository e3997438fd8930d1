runner_bench(debug_records_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_records.cpp DEPS debug_link debug_records instance)
