runner_bench(move_and_collide_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/move_and_collide_bench.cpp DEPS instance vm)
