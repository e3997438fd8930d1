# The room's int-key maps against std::unordered_map on one mixed insert/find/delete sequence.
runner_bench(int_hash_map_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/int_hash_map_bench.cpp DEPS room)
