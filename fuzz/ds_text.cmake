runner_fuzz(ds_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ds_text.cpp DEPS ds vm value core)
