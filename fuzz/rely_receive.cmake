runner_fuzz(rely_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_rely_receive.cpp DEPS net)
