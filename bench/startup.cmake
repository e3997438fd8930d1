# The whole runner process on an empty game, from its start to its exit, against a missing game.
runner_bench(startup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp DEPS game_builder runner_tools)
target_compile_definitions(startup_bench PRIVATE RUNNER_PROGRAM="$<TARGET_FILE:runner_app>")
add_dependencies(startup_bench runner_app)
