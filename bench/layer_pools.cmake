# Layer element pools against malloc/free of the same record sizes.
runner_bench(layer_pools_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_pools_bench.cpp DEPS room)
