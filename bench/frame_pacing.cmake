runner_bench(frame_pacing_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_pacing_bench.cpp DEPS runner)
