# Decode speed of the image decoders against reference decoders on the same pixels.
find_package(PNG REQUIRED)
find_package(BZip2 REQUIRED)
runner_bench(image_decode_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_decode_bench.cpp
  DEPS image packed_encoder PNG::PNG BZip2::BZip2)
