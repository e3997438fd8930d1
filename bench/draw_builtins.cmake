# 10,000 draw_sprite_ext, draw_circle and 20-character draw_text calls through the built-ins against a
# memcpy of the same vertex bytes.
runner_bench(draw_builtins_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/draw_builtins_bench.cpp
  DEPS builtins_graphics gfx gfx_device sprite font vm)
