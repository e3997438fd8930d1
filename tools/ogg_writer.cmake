# ogg_writer: Ogg Vorbis tones for the audio tests and benchmarks, made at build time with the
# reference encoder. Never linked into anything that decodes: the decoder exports the same names.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
add_executable(ogg_writer ${CMAKE_CURRENT_LIST_DIR}/ogg_writer.cpp)
target_link_libraries(ogg_writer PRIVATE PkgConfig::VORBISENC m)

# ogg_fixture(<out variable> <file name> <rate> <channels> <frames>): a tone in the build tree.
function(ogg_fixture var name rate channels frames)
  set(out ${PROJECT_BINARY_DIR}/ogg_fixtures/${name})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/ogg_fixtures
    COMMAND ogg_writer ${out} ${rate} ${channels} ${frames}
    DEPENDS ogg_writer
    COMMENT "Writing ${name}")
  set(${var} ${out} PARENT_SCOPE)
endfunction()
