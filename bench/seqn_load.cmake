runner_bench(seqn_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/seqn_load_bench.cpp DEPS sequence vm runner_tools)
