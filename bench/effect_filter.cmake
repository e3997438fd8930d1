# One full-screen filter at 1280x720 through FilterHost_Apply against the same two draws made
# directly (the filter program into a second target, a plain copy back); allocations per frame.
runner_bench(effect_filter_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/effect_filter_bench.cpp
             DEPS room_effects gfx gfx_device runner_tools)
