find_package(box2d REQUIRED)
runner_bench(collision_pass_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/collision_pass_bench.cpp DEPS instance vm box2d::box2d)
