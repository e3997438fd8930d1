# runner_tools: the data-file writer and reader walk, the bytecode assembler and disassembler;
# the `datafile` and `bcasm` front ends.
add_library(runner_tools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/datafile_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datafile_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/datafile_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extn_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bcasm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/room_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sequence_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shader_writer.cpp)
target_include_directories(runner_tools PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(runner_tools PUBLIC vm)

add_executable(datafile ${CMAKE_CURRENT_LIST_DIR}/datafile_main.cpp)
target_link_libraries(datafile PRIVATE runner_tools)
add_executable(bcasm ${CMAKE_CURRENT_LIST_DIR}/bcasm_main.cpp)
target_link_libraries(bcasm PRIVATE runner_tools)
