runner_bench(particle_builtins_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/particle_builtins_bench.cpp DEPS runner)
