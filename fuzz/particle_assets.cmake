runner_fuzz(particle_assets SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_particle_assets.cpp DEPS particle)
