find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP_BENCH REQUIRED IMPORTED_TARGET libzip)
runner_bench(unzip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/unzip_bench.cpp DEPS file_script PkgConfig::LIBZIP_BENCH)
