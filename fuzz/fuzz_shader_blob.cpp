// Shader blobs and SHDR entries from hostile bytes, without a device. The input is a file image
// whose first word is the byte offset of an SHDR chunk body inside it; the whole input is also
// unpacked as one blob. Every entry's blobs are unpacked with the bytes the parser allows.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/device/shader_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ShaderReflection r;
  ShaderReflection_Unpack(data, size, &r, nullptr);
  if (size < 4) return 0;
  uint32_t body;
  memcpy(&body, data, 4);
  if (body > size) return 0;
  std::vector<ShaderChunkEntry> entries;
  std::string error;
  if (!ShaderChunk_Parse(data, size, data + body, size - body, &entries, &error)) return 0;
  for (const ShaderChunkEntry& e : entries) {
    if (!e.present || e.bad) continue;
    if (e.vertex && e.pixel) {
      if (e.vertex < data || e.vertex + e.vertexBytes > data + size) __builtin_trap();
      ShaderReflection_Unpack(e.vertex, e.vertexBytes, &r, nullptr);
      ShaderReflection_Unpack(e.pixel, e.pixelBytes, &r, nullptr);
    } else if (e.vertex || e.pixel) {
      const uint8_t* text = e.vertex ? e.vertex : e.pixel;
      if (strnlen(reinterpret_cast<const char*>(text), e.vertex ? e.vertexBytes : e.pixelBytes) ==
          (e.vertex ? e.vertexBytes : e.pixelBytes))
        __builtin_trap();  // an error text must end inside the file
    }
  }
  return 0;
}
