# sprite_add_ext of 100 PNGs decoded on four workers against decoding them one after another.
runner_bench(sprite_add_ext_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprite_add_ext_bench.cpp
  DEPS sprite gfx gfx_device image file input)
