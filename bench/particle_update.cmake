# ParticleSystem_Update on 10,000 and 100,000 long-lived particles against the same three passes
# written as plain loops over a std::vector of the same record.
runner_bench(particle_update_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/particle_update_bench.cpp DEPS particle)
