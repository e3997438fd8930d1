# Instances in the real runner: resident bytes and the cost of creating and destroying, against N.
runner_bench(instance_runner_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_runner_bench.cpp)
target_compile_definitions(instance_runner_bench PRIVATE RUNNER_PROGRAM="$<TARGET_FILE:runner_app>"
                                                         DEMO_BUILDER="$<TARGET_FILE:demo_builder>"
                                                         DEMO_SPRITE="${PROJECT_SOURCE_DIR}/examples/demo/sprites/ball_0.png")
add_dependencies(instance_runner_bench runner_app demo_builder)
