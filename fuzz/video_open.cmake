runner_fuzz(video_open SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_video_open.cpp DEPS video)
# The seeds replay under a 512 MB allocation limit: a header that makes libav ask for gigabytes
# fails the replay instead of passing on memory that is only mapped.
if(RUNNER_TESTS AND NOT RUNNER_FUZZ)
  set_tests_properties(fuzz_replay_video_open PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:max_allocation_size_mb=512")
endif()
