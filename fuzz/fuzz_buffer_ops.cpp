// Fuzzes buffer operations: the input picks two buffers (kind, capacity, alignment) and then a
// sequence of operations with their arguments, extremes included. After every step the buffer's
// invariants must hold; the sanitizers catch any access outside a block. Requests that would make
// a grow buffer take gigabytes are skipped (they are valid, only slow).
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer/buffer.h"
#include "core/log_console.h"
#include "core/memory_manager.h"
#include "value/value.h"
#include "vm/errors.h"

namespace {

struct Reader {
  const uint8_t* p;
  size_t left;
  uint8_t Byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
  int32_t Small() { return int16_t(uint16_t(Byte() | (Byte() << 8))); }
  // An offset or count: mostly small, sometimes an extreme.
  int32_t Any() {
    static const int32_t kExtremes[] = {INT32_MIN, INT32_MAX, -1, 0x7FFFFFF0, 1 << 30, -(1 << 30)};
    const uint8_t pick = Byte();
    if (pick >= 250) return kExtremes[pick - 250];
    return Small();
  }
};

IBuffer* Make(Reader& r) {
  const int32_t kind = r.Byte() % 5;
  const int32_t capacity = r.Byte() % 64;
  const int32_t alignment = r.Small() % 1100;
  if (kind == eBuffer_Fast) return new CFastBuffer(capacity);
  return new CBuffer(capacity, kind, alignment);
}

void Check(const IBuffer* b) {
  if (b->usedSize < 0 || b->usedSize > b->capacity || b->capacity < 0 || b->position < 0) std::abort();
  if (b->wrapPhase < 0 || (b->alignment > 0 && b->wrapPhase >= b->alignment)) std::abort();
  if (b->capacity > (1 << 21)) std::abort();  // the harness keeps growth small
}

// Grow buffers may legitimately take huge sizes; keep the run small.
bool TooBig(const IBuffer* b, int64_t end) { return b->kind == eBuffer_Grow && end > (1 << 20); }

void Release(RValue* v) {
  RValue_Free(v);
  RValue_SetUndefined(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vm::RuntimeError_SetHandler([](const char*) {});
  Reader r{data, size};
  IBuffer* a = Make(r);
  IBuffer* b = Make(r);
  RValue cell;
  RValue_SetUndefined(&cell);
  int steps = 0;
  while (r.left > 0 && steps++ < 200) {
    IBuffer* x = (r.Byte() & 1) ? b : a;
    IBuffer* y = x == a ? b : a;
    const uint8_t op = r.Byte() % 20;
    const int32_t type = int32_t(r.Byte() % 15);
    RValue value;
    if (r.Byte() & 1) {
      RValue_SetReal(&value, double(r.Any()) / 3.0);
    } else {
      RValue_SetUndefined(&value);
      SetValueString(&value, (r.Byte() & 1) ? "" : "fuzzed text");
    }
    switch (op) {
      case 0:
        if (!TooBig(x, int64_t(x->position) + 16)) x->Write(type, &value);
        break;
      case 1: x->Read(type, &cell); break;
      case 2: x->Peek(r.Any(), type, &cell); break;
      case 3: x->Poke(r.Any(), type, &value); break;
      case 4: {
        const int32_t base = r.Byte() % 4;
        x->Seek(base, r.Any());
        if (x->kind == eBuffer_Grow && x->position > (1 << 19)) x->Seek(0, 0);
        break;
      }
      case 5: {
        const int32_t n = r.Small();
        uint8_t bytes[64] = {};
        if (!TooBig(x, int64_t(x->position) + n)) x->WriteRaw(type == 0 ? eBuffer_U8 : type, bytes, n < 64 ? n : 64);
        break;
      }
      case 6: x->Resize(r.Small() % 4096); break;
      case 7: {
        const int32_t offset = r.Any();
        const int32_t n = r.Small();
        const int32_t stride = r.Small() % 64;
        x->Fill(offset, n, type, &value, stride, r.Byte() & 1);
        break;
      }
      case 8: {
        const int32_t from = r.Any();
        const int32_t n = r.Small();
        const int32_t to = r.Small();
        if (!TooBig(y, int64_t(to) + (n < 0 ? x->capacity : n))) x->Copy(from, n, y, to, r.Byte() & 1);
        break;
      }
      case 9: {
        uint8_t bytes[32];
        std::memset(bytes, 0x5A, sizeof bytes);
        const int32_t from = r.Any();
        const int32_t count = r.Small();
        const int32_t to = r.Small();
        if (!TooBig(x, int64_t(to) + (count < 0 ? 32 : count))) {
          IBuffer::CopyMemory(x, bytes, 32, from, count, to, r.Byte() & 1, x->kind == eBuffer_Wrap, r.Byte() & 1);
        }
        break;
      }
      case 10: {
        uint8_t bytes[64] = {};
        const int32_t s = r.Small() % 8;
        const int32_t c = r.Small() % 8;
        x->WriteBytes(bytes, s, c);
        break;
      }
      case 11: {
        uint8_t bytes[48];
        x->ReadBytes(bytes, r.Small() % 48);
        break;
      }
      // Digests of up to 4 KB: they already lap the largest ring many times over, and 32 KB
      // digests were four fifths of the target's time.
      case 12: x->MD5(&cell, r.Any(), r.Small() % 4096); break;
      case 13: x->SHA1(&cell, r.Any(), r.Small() % 4096); break;
      case 14: x->CRC32(&cell, r.Any(), r.Small() % 4096); break;
      case 15: x->Base64Encode(&cell, r.Any(), r.Any()); break;
      case 16: {
        int32_t n = 0;
        MemoryManager::Free(x->Compress(r.Any(), r.Any(), &n));
        break;
      }
      case 17: {
        int32_t n = 0;
        MemoryManager::Free(x->Decompress(&n));
        break;
      }
      case 18:
        if (!TooBig(x, int64_t(x->position) + 16)) x->WriteString((r.Byte() & 1) ? nullptr : "s");
        break;
      case 19: MemoryManager::Free(x->ReadString()); break;
    }
    Release(&value);
    Check(a);
    Check(b);
  }
  Release(&cell);
  delete a;
  delete b;
  return 0;
}
