// Texture image blobs without the device: the kind from the first bytes, the "RAW " and DDS
// headers and their payloads. Kept apart from the device so that the parsers of outside bytes can
// be fuzzed alone.
//
// "RAW ": magic, width (i32), height (i32), kind (i32: 1 = 16-bit B4G4R4A4 pixels, format 11;
// anything else = 32-bit R, G, B, A pixels, format 6), then width x height pixels, top row first.
// DDS: magic, the 124-byte header (size 124, pixel-format size 32, pixel-format flags exactly 4 =
// FourCC); "DXT5" -> format 5, 0xFFFFFFFF -> 17, "DX10" -> 16 when the DXGI format at 128 is 98,
// else 6; any other header leaves the texture 1 x 1 of format 0. The payload starts at 128 (148
// after "DX10") and holds the mip count's levels one after another.
//
// All sizes are computed in 64 bits; a payload shorter than its header says is refused (the
// texture is then made without initial data).
//
// Threading: pure functions.
#pragma once

#include <cstdint>

enum class TextureBlobKind { Unknown, Raw, Png, Qoi, PackedQoi, Gif, Jpeg, Dds };

TextureBlobKind TextureBlob_Kind(const uint8_t* blob, uint64_t size);

struct TextureBlobHeader {
  bool valid = false;  // the header was read (sizes and format below are meaningful)
  int32_t width = 1, height = 1;
  int32_t format = 0;
  int32_t mipCount = 0;            // DDS levels when above 1, else 0
  uint64_t payloadOffset = 0;
  uint64_t payloadBytes = 0;       // what the header says the payload needs
  bool payloadComplete = false;    // the blob holds all of it
};

// "RAW ": invalid (1 x 1, format 0) when shorter than 16 bytes or with negative sizes.
TextureBlobHeader TextureBlob_ReadRaw(const uint8_t* blob, uint64_t size);
TextureBlobHeader TextureBlob_ReadDds(const uint8_t* blob, uint64_t size);

// Bytes of one level of a texture format (block formats in whole 4 x 4 blocks), 64-bit.
uint64_t TextureBlob_LevelBytes(int format, int64_t width, int64_t height);
