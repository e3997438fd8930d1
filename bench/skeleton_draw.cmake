# 200 skeleton instances on one atlas page into the batch (CPU only) against the same vertices
# written through Graphics_AllocVertices; a clipped variant; flushes and allocations counted.
runner_bench(skeleton_draw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/skeleton_draw_bench.cpp DEPS skeleton gfx gfx_device)
