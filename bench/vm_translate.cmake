# The cost of pre-decoding, verifying and translating a code buffer into the register form.
runner_bench(vm_translate_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vm_translate_bench.cpp DEPS vm runner_tools script_compiler)
