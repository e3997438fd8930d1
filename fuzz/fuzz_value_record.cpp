// Value records and the global block read from outside bytes: the reader stays inside the data,
// and whatever it accepts writes back to a record that reads back the same way.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "buffer/value_record.h"
#include "value/gc.h"
#include "vm/errors.h"
#include "vm/variables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (vm::RuntimeError_SetHandler([](const char*) {}), true);
  (void)quiet;
  if (size > (1u << 20)) return 0;
  const int32_t alignment = size > 0 ? 1 << (data[0] & 3) : 1;
  CBuffer in(int32_t(size), eBuffer_Fixed, alignment);
  if (size > 0) std::memcpy(in.data, data, size);
  in.usedSize = in.capacity;
  RValue v;
  v.flags = 0;
  if (Value_Deserialise(&v, &in)) {
    CBuffer out(0, eBuffer_Grow, alignment);
    if (!Value_Serialise(&v, &out)) std::abort();
    out.Seek(0, 0);
    RValue again;
    again.flags = 0;
    if (!Value_Deserialise(&again, &out)) std::abort();
    if (RValue_GetKind(&again) != RValue_GetKind(&v)) std::abort();
    RValue_Free(&again);
  }
  RValue_Free(&v);

  in.Seek(0, 0);
  Variable_Global_SetCount(size > 1 ? data[1] & 7 : 0);
  Variable_Global_Load(&in);
  vm::Global_ClearVariables();
  GC_CollectAll();  // the arrays and structs read belong to the collector: without one they pile up
  return 0;
}
