# The GIF writer's frames and files against plain loops and giflib's own quantiser and writer.
find_package(GIF REQUIRED)
runner_bench(gif_writer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_writer_bench.cpp
  DEPS builtins_graphics buffer gfx gfx_device vm GIF::GIF)
