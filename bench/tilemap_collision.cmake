# Tilemap collision over 64 x 64 cells: the loose rectangle against a plain word scan (target
# within 1.5x), the precise rectangle against a loop reading the same mask bits (within 3x).
runner_bench(tilemap_collision_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tilemap_collision_bench.cpp
  DEPS room_tilemap_collision room sprite background instance vm)
