# Resident size of the two runs of an in-process relaunch of the demo.
runner_bench(relaunch_memory_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/relaunch_memory_bench.cpp)
target_compile_definitions(relaunch_memory_bench PRIVATE RUNNER_PROGRAM="$<TARGET_FILE:runner_app>"
                                                         DEMO_BUILDER="$<TARGET_FILE:demo_builder>")
add_dependencies(relaunch_memory_bench runner_app demo_builder)
