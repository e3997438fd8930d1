runner_bench(camera_view_area_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/camera_view_area_bench.cpp DEPS gfx)
