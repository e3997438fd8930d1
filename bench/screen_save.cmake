# screen_save of a 1920 x 1080 screen against the read-back plus a plain libpng write.
find_package(PNG REQUIRED)
runner_bench(screen_save_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_save_bench.cpp
  DEPS builtins_graphics gfx gfx_device file vm PNG::PNG)
