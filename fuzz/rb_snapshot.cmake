runner_fuzz(rb_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rb_snapshot.cpp DEPS rollback_game runner)
