runner_bench(vm_debug_hooks_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_debug_hooks_bench.cpp DEPS debug_link vm)
