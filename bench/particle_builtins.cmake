runner_bench(particle_builtins_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/particle_builtins.cpp DEPS runner)
