# Packed texture block encoder ("fioq" / "2zoq"), for tests, benchmarks and the data-file writer.
find_package(BZip2 REQUIRED)
add_library(packed_encoder STATIC ${CMAKE_CURRENT_LIST_DIR}/packed_encoder.cpp)
target_include_directories(packed_encoder PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(packed_encoder PUBLIC BZip2::BZip2)
