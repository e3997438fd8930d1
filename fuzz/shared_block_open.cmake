runner_fuzz(shared_block_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shared_block_open.cpp DEPS os)
