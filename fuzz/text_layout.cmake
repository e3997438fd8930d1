runner_fuzz(text_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_text_layout.cpp DEPS font game_files)
