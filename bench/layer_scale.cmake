# Layer built-ins by the number of layers (layer_create at random depths, layer_depth, layer_get_id
# of a missing name) and instance_create_depth beside a UI layer against without one.
runner_bench(layer_scale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_scale_bench.cpp DEPS room_builtins room instance vm)
