# External_Call into a shared library against a registered built-in of the same shape.
add_library(external_call_lib MODULE ${CMAKE_CURRENT_LIST_DIR}/external_call_lib.cpp)
set_target_properties(external_call_lib PROPERTIES PREFIX "")
runner_bench(external_call_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/external_call_bench.cpp DEPS extension vm value core)
add_dependencies(external_call_bench external_call_lib)
target_compile_definitions(external_call_bench PRIVATE EXTERNAL_CALL_LIB="$<TARGET_FILE:external_call_lib>")
