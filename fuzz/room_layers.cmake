runner_fuzz(room_layers SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_room_layers.cpp DEPS room)
