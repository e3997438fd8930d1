# Run-time sprite loads against decoding the same PNG alone.
find_package(PNG REQUIRED)
runner_bench(sprite_load_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprite_load_bench.cpp
  DEPS sprite gfx gfx_device image file input PNG::PNG)
