# The block mix against libsamplerate's linear converter plus a gain-and-add loop (the anchor) and a
# plain one-pass fixed-point mix. libsamplerate0-dev comes with ./run.sh bench.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SAMPLERATE QUIET IMPORTED_TARGET samplerate)
if(SAMPLERATE_FOUND)
  runner_bench(audio_mix_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_mix_bench.cpp DEPS audio_mixer PkgConfig::SAMPLERATE)
else()
  message(STATUS "audio_mix_bench skipped: libsamplerate0-dev is not installed")
endif()
