# Uniform set + commit against memcpy + UpdateBuffer; a frozen vertex buffer submit against one
# gpu::Draw of the same static buffer.
runner_bench(shader_uniform_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/shader_uniform_bench.cpp DEPS gfx_device gpu runner_tools)
