# Builders of "RAW " and DDS texture blobs, for tests, fuzz seeds and benchmarks.
add_library(texture_blob_builder STATIC ${CMAKE_CURRENT_LIST_DIR}/texture_blob_builder.cpp)
target_include_directories(texture_blob_builder PUBLIC ${CMAKE_CURRENT_LIST_DIR})
