# instance_change over every instance of an object in one step, and instance_find in the common
# loop over instance_number and at random positions, by the number of instances.
runner_bench(instance_scale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_scale_bench.cpp DEPS room instance vm)
