runner_bench(sequence_owned_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequence_owned_bench.cpp
             DEPS sequence_playback sequence room instance vm)
