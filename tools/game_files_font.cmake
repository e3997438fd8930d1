# The FONT chunk writer joins the game_files library; default_font_maker renders the built-in
# default font's atlas (its output is committed as src/font/default_font_data.inc).
target_sources(game_files PRIVATE ${CMAKE_CURRENT_LIST_DIR}/font_writer.cpp)
find_package(Freetype QUIET)
find_package(PNG QUIET)
if(FREETYPE_FOUND AND PNG_FOUND)
  add_executable(default_font_maker ${CMAKE_CURRENT_LIST_DIR}/default_font_maker.cpp)
  target_link_libraries(default_font_maker PRIVATE Freetype::Freetype PNG::PNG)
endif()
