# The generator of the runner's built-in particle shapes; src/particle runs it at build time.
add_executable(particle_shapes_maker ${CMAKE_CURRENT_LIST_DIR}/particle_shapes_maker.cpp)
