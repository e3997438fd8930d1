runner_bench(net_sockets_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_sockets_bench.cpp DEPS net)
