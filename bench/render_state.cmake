# SetRenderState + Flush with nothing / one value changed, against plain array stores.
runner_bench(render_state_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_state.cpp DEPS gfx gfx_device)
