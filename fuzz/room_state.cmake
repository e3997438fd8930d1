runner_fuzz(room_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_room_state.cpp DEPS room buffer gfx)
