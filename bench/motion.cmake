runner_bench(motion_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/motion_bench.cpp DEPS runner)
