find_package(ZLIB REQUIRED)
runner_bench(rb_snapshot_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/rb_snapshot_bench.cpp DEPS rollback_game runner ZLIB::ZLIB)
