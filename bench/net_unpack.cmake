runner_bench(net_unpack_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_unpack_bench.cpp DEPS net)
