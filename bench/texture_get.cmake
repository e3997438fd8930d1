# Resident Texture_Get against a plain vector index with a null check.
runner_bench(texture_get_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/texture_get_bench.cpp DEPS gfx gfx_device)
