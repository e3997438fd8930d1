# Helpers shared by the src/, tests/, bench/ and fuzz/ folders.

# runner_library(<name> SOURCES ... [DEPS ...] [SYSTEM_DEPS ...])
# One static library per src/ folder; its public headers are reached as "<folder>/<header>.h"
# from the src/ root.
function(runner_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;SYSTEM_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} ${A_SYSTEM_DEPS} Threads::Threads)
  if(TARGET runner_src_pch)
    target_precompile_headers(${name} REUSE_FROM runner_src_pch)
  endif()
  set_property(GLOBAL APPEND PROPERTY RUNNER_LIBRARIES ${name})
endfunction()

# runner_pch_checksum(<target> [inputs...]): writes the .gch.sum ccache hashes in place of the
# target's precompiled header: the compiler, the flags, the header list, the standard library's
# configuration header and any further inputs (e.g. a library version).
function(runner_pch_checksum target)
  get_target_property(_headers ${target} PRECOMPILE_HEADERS)
  get_target_property(_opts ${target} COMPILE_OPTIONS)
  get_directory_property(_dir_opts COMPILE_OPTIONS)
  get_directory_property(_dir_defs COMPILE_DEFINITIONS)
  file(GLOB _cxxconfig /usr/include/*/c++/${CMAKE_CXX_COMPILER_VERSION_MAJOR}/bits/c++config.h)
  set(_cxxconfig_hash "")
  foreach(_f IN LISTS _cxxconfig)
    file(SHA256 ${_f} _h)
    string(APPEND _cxxconfig_hash ${_h})
  endforeach()
  string(SHA256 _sum "${CMAKE_CXX_COMPILER};${CMAKE_CXX_COMPILER_VERSION};${CMAKE_BUILD_TYPE};\
${CMAKE_CXX_FLAGS};${CMAKE_CXX_FLAGS_DEBUG};${CMAKE_CXX_STANDARD};${_dir_opts};${_dir_defs};${_opts};\
${_headers};${_cxxconfig_hash};${ARGN}")
  get_target_property(_bin ${target} BINARY_DIR)
  file(CONFIGURE OUTPUT ${_bin}/CMakeFiles/${target}.dir/cmake_pch.hxx.gch.sum CONTENT "${_sum}\n")
endfunction()

# runner_test(<name> SOURCES ... [DEPS ...] [ALONE ...] [SLOW])
# One GoogleTest program, registered with ctest as a whole; SLOW ones are outside the default run.
# Test code in the sanitizer build: -O0, no vptr check (UBSan's dynamic-type check instruments
# every call into gtest's polymorphic internals and costs a third of a test file's compile time),
# and no null or alignment checks on every pointer use (they doubled a test file's object code and
# cost a fifth of its compile time; a null dereference still stops the test under ASan, and the
# value and vm code run without the alignment check anyway). The code under test keeps the build's
# optimisation and every check; all of it runs under ASan and UBSan as before.
# The sanitizers' settings of every test (and of the runners the tests start, which inherit them).
# gcc 12's LeakSanitizer guesses the blocks of dynamic TLS (libraries loaded later, such as Mesa's
# driver) from glibc's allocations, and with this glibc it sometimes takes a wrong block and
# crashes its own tracer at exit ("Tracer caught signal 11"); with __tls_get_addr not intercepted
# those blocks are not scanned, and no leak is reported for want of them.
set(RUNNER_TEST_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=intercept_tls_get_addr=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
set(RUNNER_TEST_CODE_OPTIONS -O0 -fno-sanitize=vptr,null,alignment)

# Test code is compiled for build speed: the code under test keeps the build's optimisation, while
# test bodies (large functions of gtest macros) build at -O0 with the gtest headers precompiled
# once for every test program (see runner_test_options).
function(runner_test name)
  cmake_parse_arguments(A "SLOW" "" "SOURCES;DEPS;ALONE" ${ARGN})
  runner_test_batches(_sources ${name} "${A_ALONE}" ${A_SOURCES})
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  runner_test_options(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  # Mesa's shader cache off: it goes to $XDG_CACHE_HOME, else to the home the password database
  # names (not $HOME), out of reach of the tests' own folder.
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "${RUNNER_TEST_SANITIZER_ENV};RUNNER_TEST_BIN=${PROJECT_BINARY_DIR};MESA_SHADER_CACHE_DISABLE=true")
  if(A_SLOW)
    # Outside the default build too (the default run skips them): `./run.sh test-slow` builds them
    # through the slow_tests target.
    set_tests_properties(${name} PROPERTIES LABELS slow)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    if(NOT TARGET slow_tests)
      add_custom_target(slow_tests)
    endif()
    add_dependencies(slow_tests ${name})
  endif()
endfunction()

# A test program's own *_test.cpp files are compiled RUNNER_TEST_BATCH at a time, each inside a
# namespace of its own (tools/unity_source.py says why and how); files named ALONE, and sources of
# other kinds or folders, are compiled by themselves. 1 compiles every file alone.
set(RUNNER_TEST_BATCH 8 CACHE STRING "Test files of one program compiled as one unit (1: each alone)")

function(runner_test_batches out name alone)
  set(_kept "")
  set(_batched "")
  foreach(_s IN LISTS ARGN)
    get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(_dir ${_abs} DIRECTORY)
    get_filename_component(_file ${_s} NAME)
    if(RUNNER_TEST_BATCH GREATER 1 AND _file MATCHES "_test\\.cpp$" AND _dir STREQUAL CMAKE_CURRENT_SOURCE_DIR
       AND NOT _s IN_LIST alone)
      list(APPEND _batched ${_abs})
    else()
      list(APPEND _kept ${_s})
    endif()
  endforeach()
  list(LENGTH _batched _n)
  if(_n LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_script ${PROJECT_SOURCE_DIR}/tools/unity_source.py)
  set(_k 0)
  while(_batched)
    list(SUBLIST _batched 0 ${RUNNER_TEST_BATCH} _group)
    list(LENGTH _batched _n)
    if(_n GREATER RUNNER_TEST_BATCH)
      list(SUBLIST _batched ${RUNNER_TEST_BATCH} -1 _batched)
    else()
      set(_batched "")
    endif()
    set(_unit ${CMAKE_CURRENT_BINARY_DIR}/unity/${name}_${_k}.cpp)
    add_custom_command(OUTPUT ${_unit}
      COMMAND ${Python3_EXECUTABLE} ${_script} ${_unit} ${_group}
      DEPENDS ${_script} ${_group}
      COMMENT "Batching test files into ${name}_${_k}.cpp" VERBATIM)
    # gcc takes the included files for headers and warns of every fixture in an anonymous namespace.
    set_source_files_properties(${_unit} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    list(APPEND _kept ${_unit})
    math(EXPR _k "${_k} + 1")
  endwhile()
  set(${out} ${_kept} PARENT_SCOPE)
endfunction()

# runner_bench(<name> SOURCES ... [DEPS ...])
function(runner_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools)
endfunction()

# runner_fuzz(<name> SOURCES ... [DEPS ...])
# A libFuzzer target "fuzz_<name>" with RUNNER_FUZZ (the fuzz_targets target builds them all); otherwise a replay program run by ctest over
# the seed files in fuzz/seeds/<name>/, so the target keeps compiling and its seeds keep passing.
function(runner_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(RUNNER_FUZZ)
    add_executable(fuzz_${name} ${A_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets fuzz_${name})
    if(TARGET runner_src_pch)  # CI's compile check: the libraries' code model, for their header
      target_compile_options(fuzz_${name} PRIVATE -fPIC)
      target_precompile_headers(fuzz_${name} REUSE_FROM runner_src_pch)
    endif()
  else()
    # The replay main is compiled once for every replay program.
    if(NOT TARGET fuzz_replay_main)
      add_library(fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(fuzz_${name} ${A_SOURCES} $<TARGET_OBJECTS:fuzz_replay_main>)
    if(RUNNER_TESTS)
      add_test(NAME fuzz_replay_${name} COMMAND fuzz_${name} ${PROJECT_SOURCE_DIR}/fuzz/seeds/${name})
    endif()
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${A_DEPS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools)
endfunction()

# runner_test_options(<target>): the build-speed options of test code (any target made of test
# sources: test programs, their support libraries and fuzz replay programs).
function(runner_test_options target)
  if(RUNNER_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE ${RUNNER_TEST_CODE_OPTIONS})
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "STATIC_LIBRARY")
    # Same code model as the test programs (-fPIE), so the precompiled headers stay valid.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
  if(NOT RUNNER_FUZZ AND TARGET runner_test_pch)
    target_precompile_headers(${target} REUSE_FROM runner_test_pch)
  endif()
endfunction()

# runner_tool_options(<target>...): test tools (writers, assembler, game builders) are built for
# build speed in the sanitizer build too; the tests drive them with small inputs.
function(runner_tool_options)
  if(RUNNER_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE ${RUNNER_TEST_CODE_OPTIONS})
    endforeach()
  endif()
endfunction()
