runner_fuzz(cstream SOURCES ${CMAKE_CURRENT_LIST_DIR}/cstream.cpp DEPS core)
