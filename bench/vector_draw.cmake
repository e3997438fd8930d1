# One SWF frame of 50,000 fill triangles drawn into the batch, without and with fringes, beside the
# plain transform-and-write loops it is measured against.
runner_bench(vector_draw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vector_draw_bench.cpp DEPS sprite sprite_writer gfx gfx_device)
