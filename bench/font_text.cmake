# Text drawing, measuring and TrueType loading against their floors.
find_package(Freetype REQUIRED)
runner_bench(font_text_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/font_text_bench.cpp DEPS builtins_resource font gfx gfx_device Freetype::Freetype)
