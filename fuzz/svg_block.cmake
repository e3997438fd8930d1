runner_fuzz(svg_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_svg_block.cpp DEPS sprite gfx gfx_device)
