# Sequence elements drawn into the batch against the same sprites drawn one by one.
runner_bench(sequence_draw_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequence_draw_bench.cpp
             DEPS room_draw sequence_playback sequence room sprite instance vm gfx gfx_device)
