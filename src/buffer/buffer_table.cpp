// The buffer table and buffer_delete.
#include "buffer/buffer_table.h"

#include <cstring>

#include "buffer/buffer_internal.h"
#include "core/free_slots.h"
#include "core/memory_manager.h"
#include "core/thread.h"
#include "vm/args.h"
#include "vm/builtins.h"
#include "vm/errors.h"

namespace {

// Growth replaces the slot array, so slots, count and free are read and changed only with lock
// held. An empty slot is null, a reserved one holds the marker from Reserved(), and anything else
// is a buffer the table owns.
struct Table {
  Mutex lock;
  IBuffer** slots = nullptr;
  int32_t count = 0;
  FreeSlots free;  // the empty slots; every write of a slot is mirrored here
};

Table& State() {
  static Table table;
  return table;
}

// Marks a reserved slot; never dereferenced.
IBuffer* Reserved() {
  // The address of this byte is the marker. No allocated buffer can share it, so a reserved slot
  // differs from both an empty one and a stored buffer.
  static char marker;
  return reinterpret_cast<IBuffer*>(&marker);
}

}  // namespace

namespace buffer_internal {

const char* CurrentBuiltinName() {
  const vm::BuiltinFunction* f = vm::Builtin_Current();
  return f != nullptr && f->name != nullptr ? f->name : "Unknown Function";
}

// Callers must test for null, because a report that returns does not end their own work. n counts
// from 0, while the report shows it counted from 1.
IBuffer* BufferArgument(const RValue* args, int n) {
  const int32_t id = vm::GetArgRef(args, n, kBufferRefType, false);
  const int32_t count = Buffer_Count();
  if (id < 0 || id >= count) {
    vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d", CurrentBuiltinName(), n + 1,
                     vm::RefTypeName(kBufferRefType), id, count);
  }
  IBuffer* buffer = Buffer_Get(id);
  if (buffer == nullptr) vm::RuntimeError("Illegal Buffer Index %d", id);
  return buffer;
}

}  // namespace buffer_internal

int32_t Buffer_AllocSlot() {
  Table& t = State();
  MutexLock hold(t.lock);
  const int32_t free = t.free.TakeLowest();
  if (free >= 0) {
    t.slots[free] = Reserved();
    return free;
  }
  // Reached only when no slot is empty, so the old count is the lowest new index: a full table of
  // 32 grows to 64 and answers 32, and the first call answers 0.
  const int32_t grown = t.count == 0 ? 32 : t.count * 2;
  auto** slots = static_cast<IBuffer**>(MemoryManager::AllocArray(uint64_t(grown), sizeof(IBuffer*), __FILE__, __LINE__));
  if (t.count > 0) std::memcpy(slots, t.slots, sizeof(IBuffer*) * size_t(t.count));
  MemoryManager::Free(t.slots);
  t.slots = slots;
  const int32_t id = t.count;
  t.count = grown;
  t.free.Grow(grown);
  // This id did not come from TakeLowest, so it is taken here; left in the free set, it would be
  // handed out again by the next call.
  t.free.Take(id);
  t.slots[id] = Reserved();
  return id;
}

// The buffer is given away in every case: an id outside the table deletes it. Storing null empties
// the slot, and storing the buffer already there does not delete it.
void Buffer_Store(int32_t id, IBuffer* buffer) {
  Table& t = State();
  MutexLock hold(t.lock);
  if (id < 0 || id >= t.count) {
    delete buffer;
    return;
  }
  if (t.slots[id] != nullptr && t.slots[id] != Reserved() && t.slots[id] != buffer) delete t.slots[id];
  t.slots[id] = buffer;
  if (buffer != nullptr) t.free.Take(id);
  else t.free.Release(id);
}

int32_t CreateBuffer(int32_t capacity, int32_t kind, int32_t alignment) {
  // Reserving first keeps the index from other threads while the buffer is built without the lock.
  const int32_t id = Buffer_AllocSlot();
  IBuffer* buffer = nullptr;
  switch (kind) {
    case eBuffer_Fixed: case eBuffer_Grow: case eBuffer_Wrap: case eBuffer_VBuffer:
      buffer = new CBuffer(capacity, kind, alignment);
      break;
    case eBuffer_Fast: buffer = new CFastBuffer(capacity); break;
    default:
      // The slot is released before the report, since the error handler may unwind and skip
      // whatever follows.
      Buffer_Store(id, nullptr);
      vm::RuntimeError("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, buffer_vbuffer");
      return -1;
  }
  Buffer_Store(id, buffer);
  return id;
}

int32_t Buffer_CreateFromMemory(uint8_t* block, int32_t size, bool owns, int32_t kind, int32_t alignment) {
  const int32_t id = Buffer_AllocSlot();
  IBuffer* buffer;
  if (kind == eBuffer_Fast) {
    buffer = new CFastBuffer(size);
    buffer->WriteRaw(eBuffer_U8, block, size);
  } else {
    buffer = new CBuffer(kind, alignment);
    buffer->Adopt(block, size, owns);
  }
  buffer->usedSize = buffer->capacity;
  Buffer_Store(id, buffer);
  return id;
}

// The lock is released on return, so it does not protect the pointer: another thread that frees
// the id leaves the caller with a dead buffer.
IBuffer* Buffer_Get(int32_t id) {
  Table& t = State();
  MutexLock hold(t.lock);
  if (id < 0 || id >= t.count) return nullptr;
  IBuffer* b = t.slots[id];
  return b == Reserved() ? nullptr : b;
}

void Buffer_Free(int32_t id) {
  Table& t = State();
  MutexLock hold(t.lock);
  if (id < 0 || id >= t.count) return;
  IBuffer* b = t.slots[id];
  t.slots[id] = nullptr;
  t.free.Release(id);
  // The marker is not a heap object and must not reach delete; null may.
  if (b != Reserved()) delete b;
}

void Buffer_FreeAll() {
  Table& t = State();
  MutexLock hold(t.lock);
  for (int32_t i = 0; i < t.count; ++i) {
    if (t.slots[i] != Reserved()) delete t.slots[i];
    t.slots[i] = nullptr;
    t.free.Release(i);
  }
}

int32_t Buffer_Count() {
  Table& t = State();
  MutexLock hold(t.lock);
  return t.count;
}

void Buffer_ResetTable() {
  Buffer_FreeAll();
  Table& t = State();
  MutexLock hold(t.lock);
  MemoryManager::Free(t.slots);
  t.slots = nullptr;
  t.count = 0;
  t.free.Clear();
}

void Buffer_SetReference(RValue* out, int32_t id) {
  RValue_Free(out);
  // Id 5 gives 0x0800000100000005. Without the uint32_t cast a negative id would be sign-extended
  // over the type in the high half.
  out->v64 = int64_t((uint64_t(uint32_t(kBufferRefType)) << 32) | uint32_t(id));
  out->flags = 0;
  out->kind = VALUE_REF;
}

void F_BufferDelete(RValue& /*result*/, void* /*self*/, void* /*other*/, int32_t /*argc*/, RValue* args) {
  const int32_t id = vm::GetArgRef(args, 0, kBufferRefType, false);
  Table& t = State();
  int32_t uses = 0;
  {
    MutexLock hold(t.lock);
    if (id >= 0 && id < t.count) {
      IBuffer* b = t.slots[id];
      if (b != nullptr && b != Reserved()) {
        if (b->useCount < 1) {
          t.slots[id] = nullptr;
          t.free.Release(id);
          delete b;
          return;
        }
        uses = b->useCount;
      } else {
        // An empty or reserved slot inside the table ends the call without a report, so deleting
        // the same id twice is quiet.
        return;
      }
    }
  }
  // Reports are raised outside the lock: the error handler may unwind the call.
  if (uses > 0) {
    vm::RuntimeError("Cannot delete buffer, it's in use by %d others", uses);
    return;
  }
  vm::RuntimeError("%s argument %d invalid reference to (%s) - requested %d max is %d",
                   buffer_internal::CurrentBuiltinName(), 1, vm::RefTypeName(kBufferRefType), id, Buffer_Count());
}
