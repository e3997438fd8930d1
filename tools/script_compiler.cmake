# script_compiler: a subset of the script language compiled to assembler text in the engine
# compiler's shapes (docs/script-compiler.md), for the benchmark suite and the tests; scriptc
# builds a data file from one source file.
add_library(script_compiler STATIC ${CMAKE_CURRENT_LIST_DIR}/script_compiler.cpp)
target_include_directories(script_compiler PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(script_compiler PUBLIC game_builder)

add_executable(scriptc ${CMAKE_CURRENT_LIST_DIR}/script_compiler_main.cpp)
target_link_libraries(scriptc PRIVATE script_compiler)
