# 10,000 textured quads through the batcher and one flush, against two plain copies of the bytes.
runner_bench(batcher_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/batcher_bench.cpp DEPS gfx gfx_device)
