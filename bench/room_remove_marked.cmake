runner_bench(room_remove_marked_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_remove_marked_bench.cpp DEPS room instance vm)
