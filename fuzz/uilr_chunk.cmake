runner_fuzz(uilr_chunk SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_uilr_chunk.cpp
  DEPS ui_layers ui flexbox room instance sprite vm value core)
