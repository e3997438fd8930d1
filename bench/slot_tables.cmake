# The tables whose ids are the lowest free slot: buffers, particle systems and types, textures
# (their records and surfaces) and vertex buffers, each at N, 10N and 100N live entries.
runner_bench(slot_tables_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/slot_tables_bench.cpp DEPS runner)
