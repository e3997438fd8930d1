runner_fuzz(rb_udp_msg SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rb_udp_msg.cpp DEPS rollback_netcode)
