runner_bench(file_builtins_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_builtins_bench.cpp DEPS file_script)
