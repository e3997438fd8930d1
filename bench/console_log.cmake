runner_bench(console_log_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_log_bench.cpp DEPS debug_overlay)
