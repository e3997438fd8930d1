runner_fuzz(rb_value SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rb_value.cpp DEPS rollback_game)
