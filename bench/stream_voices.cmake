# 128 (and 32) looping streamed voices decoded by the four workers while the null device mixes 10 s in real
# time. Counters: starved_voices (a playing stream that found no queued data and stopped; target
# 0 on two cores), peak_rss_mb.
ogg_fixture(_bench_ogg_music bench_tone44_music.ogg 44100 2 88200)
add_custom_target(bench_ogg_music DEPENDS ${_bench_ogg_music})
runner_bench(stream_voices_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/stream_voices_bench.cpp DEPS audio_library)
add_dependencies(stream_voices_bench bench_ogg_music)
target_compile_definitions(stream_voices_bench PRIVATE BENCH_OGG="${_bench_ogg_music}")
