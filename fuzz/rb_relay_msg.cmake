runner_fuzz(rb_relay_msg SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rb_relay_msg.cpp DEPS rollback_netcode)
