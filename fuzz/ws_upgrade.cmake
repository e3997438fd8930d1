runner_fuzz(ws_upgrade SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_upgrade.cpp DEPS net)
