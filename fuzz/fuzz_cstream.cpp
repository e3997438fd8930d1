// CStream over outside bytes: hex text, length-prefixed reads and zlib blocks. Every read must
// stay inside the data, and hex text must survive a round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/cstream.h"
#include "core/debug_output.h"
#include "core/memory_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Output_SetSink([](OutputChannel, const char*) {});

  // Hex text: decode, encode, decode again gives the same bytes.
  std::string text(reinterpret_cast<const char*>(data), size);
  CStream hex(0);
  hex.ConvertFromHex(text.c_str());
  hex.SetPosition(hex.GetCapacity());
  if (char* upper = hex.ConvertToHex()) {
    CStream again(0);
    again.ConvertFromHex(upper);
    if (again.GetCapacity() != hex.GetCapacity() ||
        std::memcmp(again.GetBuffer(), hex.GetBuffer(), static_cast<size_t>(hex.GetCapacity())) != 0) {
      std::abort();
    }
    MemoryManager::Free(upper);
  }

  // A script of reads: each step's kind comes from the byte at the position.
  CStream in(0);
  in.Write(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  for (int steps = 0; steps < 64 && in.GetPosition() < in.GetCapacity(); ++steps) {
    const uint8_t op = in.GetBuffer()[in.GetPosition()];
    in.SetPosition(in.GetPosition() + 1);
    switch (op % 6) {
      case 0: in.ReadInteger(); break;
      case 1: in.ReadReal(); break;
      case 2: MemoryManager::Free(in.ReadString()); break;
      case 3: delete in.ReadStream(); break;
      case 4: delete in.ReadCompressed(); break;
      default: {
        CStream out(0);
        CStream::Decompress(&in, &out);
        break;
      }
    }
    if (in.GetPosition() > in.GetCapacity() || in.GetPosition() < 0) std::abort();
  }
  return 0;
}
