runner_fuzz(value_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_record.cpp DEPS vm_records)
