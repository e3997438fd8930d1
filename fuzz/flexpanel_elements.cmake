runner_fuzz(flexpanel_elements SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_flexpanel_elements.cpp
  DEPS ui_layers ui flexbox ds_script ds room instance sprite vm value core)
