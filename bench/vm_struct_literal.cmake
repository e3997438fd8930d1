# A loop making a struct literal each pass, compiled from script source: instructions a pass.
runner_bench(vm_struct_literal_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_struct_literal_bench.cpp DEPS vm runner_tools script_compiler)
