runner_fuzz(json_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_parse.cpp DEPS ds_script ds buffer file vm value core)
