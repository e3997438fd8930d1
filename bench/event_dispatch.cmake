runner_bench(event_dispatch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_dispatch_bench.cpp DEPS instance vm)
