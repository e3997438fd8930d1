runner_fuzz(json_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_json_decode.cpp DEPS ds_script ds buffer file vm value core)
