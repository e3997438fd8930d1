# RKAL_Tick with 128 active voices, 64 of them on 32 emitters, against the tick's locking floor.
runner_bench(audio_tick_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_tick_bench.cpp DEPS audio_library)
