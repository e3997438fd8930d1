# game_builder: whole games (objects, rooms, sprites, TrueType fonts on PNG texture pages) for the
# demo builder and the end-to-end tests. demo_builder: examples/demo/ into data.win beside the
# runner, rebuilt when the demo's files or the tools change.
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(DEMO_JSONC REQUIRED IMPORTED_TARGET json-c)
add_library(game_builder STATIC ${CMAKE_CURRENT_LIST_DIR}/game_builder.cpp)
target_include_directories(game_builder PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(game_builder PUBLIC game_files sprite_writer Freetype::Freetype PNG::PNG)

add_executable(demo_builder ${CMAKE_CURRENT_LIST_DIR}/demo_builder.cpp)
target_compile_definitions(demo_builder PRIVATE DEMO_MANIFEST="${PROJECT_SOURCE_DIR}/examples/demo/manifest.json")
target_link_libraries(demo_builder PRIVATE game_builder PkgConfig::DEMO_JSONC)

file(GLOB_RECURSE _demo_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/demo/*)
set(DEMO_DATA_FILE ${PROJECT_BINARY_DIR}/src/app/data.win)
add_custom_command(OUTPUT ${DEMO_DATA_FILE}
  COMMAND demo_builder ${DEMO_DATA_FILE}
  DEPENDS demo_builder ${_demo_files}
  COMMENT "Building the demo game's data file")
add_custom_target(demo_data ALL DEPENDS ${DEMO_DATA_FILE})
