runner_fuzz(cstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cstream.cpp DEPS core)
