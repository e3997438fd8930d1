# Debug-reference evaluation of three-deep chains against the same reads made directly.
runner_bench(debug_views_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/debug_views_bench.cpp DEPS debug_views vm value)
