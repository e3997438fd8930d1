runner_fuzz(rb_udp_msg SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_udp_msg.cpp DEPS rollback_netcode)
