runner_fuzz(vm_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vm_run.cpp DEPS vm)
