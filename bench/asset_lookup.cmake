runner_bench(asset_lookup_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/asset_lookup_bench.cpp DEPS runner)
