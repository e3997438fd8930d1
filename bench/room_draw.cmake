# Room drawing against its floors: tilemap quads against a memcpy of their bytes, the Draw Begin
# pass over 1,000 layers against 10, and the wrapped text layout against UTF-8 decoding.
runner_bench(room_draw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_draw_bench.cpp
  DEPS room_draw room font sprite instance vm gfx gfx_device)
