# SetRenderState + Flush with nothing / one value changed, against plain array stores.
runner_bench(render_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_state_bench.cpp DEPS gfx gfx_device)
