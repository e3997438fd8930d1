runner_fuzz(wave_image SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_wave_image.cpp DEPS audio_mixer)
