# 10,000 shape particles into the batch against a memcpy of the same vertex bytes; the flushes of
# alternating additive and normal types are counted.
runner_bench(particle_draw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/particle_draw_bench.cpp DEPS particle)
