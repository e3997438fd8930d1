# The bus effects, each against the same arithmetic written inline, and a full main bus.
runner_bench(audio_effects_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_effects_bench.cpp DEPS audio_mixer)
