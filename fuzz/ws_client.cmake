runner_fuzz(ws_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ws_client.cpp DEPS websocket_client)
