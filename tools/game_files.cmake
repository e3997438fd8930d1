# Whole test games on disk: GEN8, the side files and broken containers.
add_library(game_files STATIC ${CMAKE_CURRENT_LIST_DIR}/game_files.cpp)
target_include_directories(game_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(game_files PUBLIC runner_tools)
