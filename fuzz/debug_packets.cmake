runner_fuzz(debug_packets SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_debug_packets.cpp DEPS debug_link)
