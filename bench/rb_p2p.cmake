runner_bench(rb_p2p_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_p2p_bench.cpp DEPS rollback_netcode)
