runner_fuzz(rely_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/rely_receive.cpp DEPS net)
