# One 10 ms recorded packet converted and stored in the capture ring, against a memcpy of it.
runner_bench(capture_convert_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_convert_bench.cpp DEPS audio_mixer)
