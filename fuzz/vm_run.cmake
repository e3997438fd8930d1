runner_fuzz(vm_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_run.cpp DEPS vm)
