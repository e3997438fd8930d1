# layer_sprite_x called as the VM calls a built-in, against a hash-map find and the same store;
# sprite elements made and destroyed through the built-ins against the pool's size.
runner_bench(layer_builtins_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_builtins_bench.cpp DEPS room_builtins room instance vm)
