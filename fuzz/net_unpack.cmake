runner_fuzz(net_unpack SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_net_unpack.cpp DEPS net)
