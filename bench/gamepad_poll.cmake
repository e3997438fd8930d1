find_package(SDL2 REQUIRED)
runner_bench(gamepad_poll_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/gamepad_poll_bench.cpp DEPS input SDL2::SDL2)
