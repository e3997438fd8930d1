runner_fuzz(room_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_chunk.cpp DEPS room builtins_resource)
