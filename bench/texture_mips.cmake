# The CPU mip chain of a 2048 x 2048 RGBA8 level against a memcpy of the level's bytes.
runner_bench(texture_mips_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_mips_bench.cpp DEPS gfx_device)
