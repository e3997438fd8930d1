runner_fuzz(instance_state SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_instance_state.cpp DEPS instance_state sprite_instance buffer vm_records)
