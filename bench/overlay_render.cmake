# The overlay renderer's expansion of a recorded draw list, against a plain gather of the same
# vertices, and the flushes of a whole frame of commands under one clip.
runner_bench(overlay_render_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/overlay_render_bench.cpp DEPS debug_overlay gfx gfx_device)
