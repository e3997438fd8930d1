find_package(ZLIB REQUIRED)
runner_bench(rb_sync_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_sync_bench.cpp DEPS rollback_netcode ZLIB::ZLIB)
