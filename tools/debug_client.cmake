# debug_client: a loopback client of the runner's debug server for tests (hello, requests, replies).
add_library(debug_client STATIC ${CMAKE_CURRENT_LIST_DIR}/debug_client.cpp)
target_include_directories(debug_client PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
