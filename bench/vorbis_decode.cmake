# A decode task filling its buffer queue from a 10 s 44.1 kHz stereo Ogg, against a plain Tremor
# ov_read loop over the same bytes in the same binary. Target: <= 1.1x.
ogg_fixture(_bench_ogg_10s bench_tone44_10s.ogg 44100 2 441000)
add_custom_target(bench_ogg_fixtures DEPENDS ${_bench_ogg_10s})
runner_bench(vorbis_decode_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/vorbis_decode_bench.cpp DEPS audio_library)
add_dependencies(vorbis_decode_bench bench_ogg_fixtures)
target_compile_definitions(vorbis_decode_bench PRIVATE BENCH_OGG="${_bench_ogg_10s}")
