runner_fuzz(vorbis_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vorbis_stream.cpp DEPS audio_library)
