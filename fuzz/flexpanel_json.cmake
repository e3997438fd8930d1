runner_fuzz(flexpanel_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_flexpanel_json.cpp DEPS ui flexbox ds_script ds buffer file vm value core)
