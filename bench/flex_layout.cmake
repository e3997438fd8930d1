runner_bench(flex_layout_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/flex_layout_bench.cpp DEPS flexbox)
