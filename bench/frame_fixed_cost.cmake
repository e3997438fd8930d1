# An empty room's time per frame (application surface on and off) against a bare clear and present
# on the same gpu layer; heap allocations per steady frame of the demo's bench scene.
runner_bench(frame_fixed_cost_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_fixed_cost_bench.cpp
  DEPS runner game_files game_builder runner_tools gpu)
target_compile_definitions(frame_fixed_cost_bench PRIVATE DEMO_BUILDER="$<TARGET_FILE:demo_builder>")
add_dependencies(frame_fixed_cost_bench demo_builder runner_app)
