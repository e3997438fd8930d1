runner_bench(sequence_curves_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequence_curves_bench.cpp DEPS sequence vm)
