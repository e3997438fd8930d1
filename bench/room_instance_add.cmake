runner_bench(room_instance_add_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_instance_add_bench.cpp DEPS runner)
