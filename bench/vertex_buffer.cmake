# 100,000 vertices through the unchecked and checked writers against std::vector inserts.
runner_bench(vertex_buffer_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vertex_buffer_bench.cpp DEPS gfx_device)
