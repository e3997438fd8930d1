runner_bench(room_switch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_switch_bench.cpp DEPS runner game_files runner_tools)
