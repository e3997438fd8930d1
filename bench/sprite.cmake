# Sprite draws into the batch, precise sprite-against-sprite tests and mask building, each beside
# the plain loop it is measured against.
runner_bench(sprite_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprite_bench.cpp DEPS sprite gfx gfx_device)
