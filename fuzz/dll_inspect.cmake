runner_fuzz(dll_inspect SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_dll_inspect.cpp DEPS extension)
