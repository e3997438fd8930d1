# Read-back of a 1920 x 1080 RGBA8 target through the device layer against a bare glReadPixels.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY_BENCH REQUIRED IMPORTED_TARGET epoxy)
runner_bench(gpu_readback_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_readback_bench.cpp
  DEPS gfx_device PkgConfig::EPOXY_BENCH)
