runner_fuzz(audio_group_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_audio_group_file.cpp DEPS audio_frontend)
