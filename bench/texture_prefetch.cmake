# texture_prefetch of a 32-texture group after a flush against Graphics_PrepareTexture of the same textures.
runner_bench(texture_prefetch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_prefetch_bench.cpp
             DEPS builtins_resource builtins_graphics gfx gfx_device vm)
