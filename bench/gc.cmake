# The collector: slice times per frame, a complete collection against Lua 5.4's over the same graph
# (in the same binary), and a store through the write barrier against a plain one.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LUA54_GC QUIET lua5.4)
endif()
runner_bench(gc_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gc_bench.cpp DEPS value)
if(LUA54_GC_FOUND)
  target_compile_definitions(gc_bench PRIVATE GC_BENCH_LUA=1)
  target_include_directories(gc_bench PRIVATE ${LUA54_GC_INCLUDE_DIRS})
  target_link_libraries(gc_bench PRIVATE ${LUA54_GC_LIBRARIES})
else()
  message(STATUS "lua5.4 not found: gc_bench runs without its Lua comparison")
endif()
