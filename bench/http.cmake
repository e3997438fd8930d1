find_package(CURL REQUIRED)
if(TARGET test_support)
  runner_bench(http_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp DEPS file_script test_support CURL::libcurl)
endif()
