# Run_Draw over 8 views, 200 layers and 10k instances (100 with Draw events) against the same scene
# holding only the 100 instances with events.
runner_bench(draw_pass_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_pass_bench.cpp
  DEPS runner room_draw room sprite instance vm gfx gfx_device builtins_graphics)
