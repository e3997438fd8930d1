add_executable(demo_builder ${CMAKE_CURRENT_LIST_DIR}/demo_builder.cpp)
target_include_directories(demo_builder PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
