runner_fuzz(disassemble SOURCES ${CMAKE_CURRENT_LIST_DIR}/disassemble.cpp DEPS runner_tools)
