# A complete collection over EQ structs placed on bus structs against the same graph of plain structs.
runner_bench(audio_struct_mark_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_struct_mark_bench.cpp DEPS audio_frontend vm)
