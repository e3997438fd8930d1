# surface_getpixel against a 1 x 1 read-back through the device layer.
runner_bench(getpixel_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/getpixel_bench.cpp DEPS builtins_graphics gfx gfx_device vm)
