# write_png_file of 1920 x 1080 against a plain libpng write of the same pixels.
find_package(PNG REQUIRED)
runner_bench(png_write_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_write_bench.cpp DEPS gfx file PNG::PNG)
