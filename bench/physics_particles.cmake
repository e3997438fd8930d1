# One particle sub-step for 5,000 and 20,000 water particles in a box of 20 static fixtures against
# a neighbour-weight pass over the same arrays, and drawing 20,000 particles against a memcpy of
# their vertex bytes.
runner_bench(physics_particles_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics_particles_bench.cpp DEPS physics sprite gfx)
