# A UI layer's per-frame layout (measuring every text, placing every element) against measuring the
# same texts alone.
runner_bench(ui_layout_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ui_layout_bench.cpp
  DEPS ui_layers ui flexbox room instance font sprite vm value core)
