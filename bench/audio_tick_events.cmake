# Audio_Tick while 128 voices end in one mixed block (128 end-of-playback maps posted), against
# 128 x (CreateDsMap of the same three pairs + Async_PostEvent).
runner_bench(audio_tick_events_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_tick_events_bench.cpp
  DEPS audio_frontend audio_library ds input)
