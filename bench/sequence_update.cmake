runner_bench(sequence_update_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequence_update_bench.cpp
             DEPS sequence_playback sequence room vm)
