# 10,000 page-entry draws into the batch against a memcpy of the same vertex bytes.
runner_bench(texture_draw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_draw_bench.cpp DEPS gfx gfx_device)
