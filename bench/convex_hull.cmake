# sprite_get_convex_hull's hull of a 1024 x 1024 disc against the candidate scan alone.
runner_bench(convex_hull_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/convex_hull_bench.cpp DEPS builtins_graphics sprite gfx)
