runner_fuzz(secure_map_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_secure_map_load.cpp DEPS ds_script ds buffer file vm value core)
