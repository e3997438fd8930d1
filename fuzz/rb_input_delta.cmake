runner_fuzz(rb_input_delta SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rb_input_delta.cpp DEPS rollback_netcode)
