find_package(SDL2 REQUIRED)
runner_bench(gamepad_mapping_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamepad_mapping_bench.cpp DEPS input SDL2::SDL2)
