runner_bench(net_server_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_server_bench.cpp DEPS net)
