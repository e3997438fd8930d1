runner_fuzz(disassemble SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_disassemble.cpp DEPS runner_tools)
