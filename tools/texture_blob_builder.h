// Builders of texture image blobs: "RAW " (16-byte header, then pixels) and DDS (magic, the
// 124-byte header, an optional 20-byte "DX10" header, then the levels). Used by tests, fuzz seeds
// and benchmarks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// kind 1: 16-bit B4G4R4A4 words (2 bytes a pixel); anything else: R, G, B, A bytes.
std::vector<uint8_t> BuildRawBlob(int32_t width, int32_t height, int32_t kind,
                                  const std::vector<uint8_t>& pixels);

struct DdsBlobOptions {
  int32_t width = 1, height = 1;
  uint32_t mipCount = 0;
  std::string fourCC = "DXT5";  // four characters, or "\xFF\xFF\xFF\xFF"
  uint32_t dxgiFormat = 0;      // written after a "DX10" code
  uint32_t headerSize = 124;    // for broken headers
  uint32_t pixelFormatSize = 32;
  uint32_t pixelFormatFlags = 4;
};
std::vector<uint8_t> BuildDdsBlob(const DdsBlobOptions& options, const std::vector<uint8_t>& payload);
