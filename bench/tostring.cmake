# ValueToString of a large mixed array against json-c, and "@@NewObject@@" against a Lua table
# constructor.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(JSONC QUIET json-c)
  pkg_check_modules(LUA54 QUIET lua5.4)
endif()
if(JSONC_FOUND AND LUA54_FOUND)
  runner_bench(tostring_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/tostring_bench.cpp DEPS vm)
  target_include_directories(tostring_bench PRIVATE ${JSONC_INCLUDE_DIRS} ${LUA54_INCLUDE_DIRS})
  target_link_libraries(tostring_bench PRIVATE ${JSONC_LIBRARIES} ${LUA54_LIBRARIES})
else()
  message(STATUS "json-c or lua5.4 not found: tostring_bench skipped")
endif()
