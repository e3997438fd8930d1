# The texture loader's per-frame pass over image requests still decoding.
runner_bench(sprite_requests_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sprite_requests_bench.cpp DEPS gfx)
