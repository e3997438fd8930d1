# Copying a room resource's layers into a running room, with bind, teardown and clear, against
# hash-map inserts plus a copy of the same bytes.
runner_bench(room_layers_copy_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_layers_copy_bench.cpp DEPS room runner_tools)
