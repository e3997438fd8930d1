runner_fuzz(value_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_value_record.cpp DEPS vm_records)
