# Pre-Draw with one instance having the event among 1,000 layers against one PerformEvent_Safe.
runner_bench(predraw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/predraw_bench.cpp
  DEPS runner room_draw room instance vm gfx gfx_device)
