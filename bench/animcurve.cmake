runner_bench(animcurve_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/animcurve_bench.cpp DEPS builtins_resource sequence vm)
