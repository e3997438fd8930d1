runner_bench(rb_frame_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_frame_bench.cpp DEPS rollback_game runner gfx gfx_device)
