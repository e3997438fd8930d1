runner_fuzz(room_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_state.cpp DEPS room buffer gfx)
