find_package(box2d REQUIRED)
runner_bench(place_meeting_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/place_meeting_bench.cpp DEPS instance vm box2d::box2d)
