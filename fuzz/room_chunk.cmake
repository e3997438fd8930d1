runner_fuzz(room_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_room_chunk.cpp DEPS room builtins_resource)
