# Unpacking 1024 × 1024 tile words against a memcpy of the output.
runner_bench(tilemap_rle_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tilemap_rle_bench.cpp DEPS room runner_tools)
