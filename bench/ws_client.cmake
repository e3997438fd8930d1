find_package(OpenSSL REQUIRED)
runner_bench(ws_client_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ws_client_bench.cpp DEPS websocket_client core OpenSSL::SSL OpenSSL::Crypto)
