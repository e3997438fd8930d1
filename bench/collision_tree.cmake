# The anchor is Boost.Geometry's R-tree: without its headers this one bench is left out.
find_path(RUNNER_BOOST_GEOMETRY boost/geometry.hpp)
if(RUNNER_BOOST_GEOMETRY)
  runner_bench(collision_tree_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision_tree_bench.cpp DEPS instance vm)
else()
  message(STATUS "Boost.Geometry not found: collision_tree_bench left out (./run.sh bench installs it)")
endif()
