runner_fuzz(rb_snapshot SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_snapshot.cpp DEPS rollback_game runner)
