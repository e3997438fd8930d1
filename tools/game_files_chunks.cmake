# Writers of the chunks the runner reads itself (GEN8 of any version, OPTN, code chunks in both
# formats, textures, lists, audio, LANG, TAGS, UILR) join the game_files library.
target_sources(game_files PRIVATE ${CMAKE_CURRENT_LIST_DIR}/chunk_writers.cpp ${CMAKE_CURRENT_LIST_DIR}/asset_writers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/particle_writers.cpp ${CMAKE_CURRENT_LIST_DIR}/uilr_writer.cpp)
