# sprite_writer: the SPRT and BGND chunk writers and the vector block writer, for tests, fuzz seeds
# and benchmarks.
add_library(sprite_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/sprite_writer.cpp ${CMAKE_CURRENT_LIST_DIR}/vector_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skeleton_block_writer.cpp)
target_include_directories(sprite_writer PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(sprite_writer PUBLIC runner_tools)
