# Event dispatch of the frame: a Step pass over 10k instances against Lua calling an empty function
# 10k times; the keyboard phase with no key against its empty-list checks.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LUA54 QUIET lua5.4)
endif()
if(LUA54_FOUND)
  runner_bench(dispatch_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_bench.cpp DEPS runner)
  target_include_directories(dispatch_bench PRIVATE ${LUA54_INCLUDE_DIRS})
  target_link_libraries(dispatch_bench PRIVATE ${LUA54_LIBRARIES})
endif()
