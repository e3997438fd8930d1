/*
 * Carries out the life cycle of value cells and string records. Assigning a cell frees the old
 * payload, carries kind and flags over, then either takes a reference through RValue_Copy or
 * copies the raw eight bytes. A string goes with the release that drops its last reference, while
 * arrays and objects are not freed here, only announced to the collector. String counts are
 * atomic; array counts are plain integers and rely on one thread using them.
 */
#include "value/value.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "value/gc_hooks.h"
#include "value/mem_internal.h"

namespace {
// A count for tests; it follows the strings, not the game.
std::atomic<int64_t> g_LiveStrings{0};
char g_EmptyText[1] = {0};

// The count is a plain field in the record, so every change after creation goes through this
// atomic view of it.
inline std::atomic_ref<uint32_t> Count(RefString* s) { return std::atomic_ref<uint32_t>(s->count); }

std::atomic<void (*)(RefString*)> g_FreeHook{nullptr};
std::atomic<uint32_t> g_FreeHookMin{0};
}  // namespace

void RefString_SetFreeHook(void (*hook)(RefString* s), uint32_t min_length) {
  // The minimum is stored before the hook's release store. A releasing thread that sees the hook
  // through its acquire load therefore also sees the matching minimum.
  g_FreeHookMin.store(min_length, std::memory_order_relaxed);
  g_FreeHook.store(hook, std::memory_order_release);
}

RValueOwned::~RValueOwned() = default;

char* StrDup(const char* text) {
  if (!text) return nullptr;
  const size_t n = std::strlen(text);
  char* p = static_cast<char*>(value_mem::Alloc(n + 1));
  std::memcpy(p, text, n + 1);
  return p;
}

void StrFree(char* text) { value_mem::Free(text); }

RefString* RefString_Create(RefString* record, const char* text) {
  const size_t n = text ? std::strlen(text) : 0;
  record->count = 1;
  // The mask keeps the top bit clear, which marks the text as owned by the record: StrDup has made
  // a private copy for it. Null text gives length 0 and a null pointer.
  record->length = int32_t(n & 0x7FFFFFFF);
  record->text = StrDup(text);
  return record;
}

RefString* RefString_New(const char* text) {
  auto* s = static_cast<RefString*>(value_mem::Alloc(sizeof(RefString)));
  g_LiveStrings.fetch_add(1, std::memory_order_relaxed);
  return RefString_Create(s, text);
}

RefString* RefString_NewLength(const char* text, size_t length) {
  auto* s = static_cast<RefString*>(value_mem::Alloc(sizeof(RefString)));
  g_LiveStrings.fetch_add(1, std::memory_order_relaxed);
  s->count = 1;
  s->length = int32_t(length & 0x7FFFFFFF);
  s->text = static_cast<char*>(value_mem::Alloc(length + 1));
  // With null text only the terminator is written; the bytes before it stay uninitialised until
  // the caller fills them.
  if (length && text) std::memcpy(s->text, text, length);
  s->text[length] = 0;
  return s;
}

RefString* RefString_NewStatic(const char* text) {
  auto* s = static_cast<RefString*>(value_mem::Alloc(sizeof(RefString)));
  g_LiveStrings.fetch_add(1, std::memory_order_relaxed);
  s->count = 1;
  s->text = const_cast<char*>(text ? text : g_EmptyText);
  // The top bit tells RefString_Release to leave the text alone, so text must outlive the record.
  // A 5-byte text is stored as 0x80000005, and RefString_Length masks that back to 5.
  s->length = int32_t(kRefStringNotOwned | (std::strlen(s->text) & 0x7FFFFFFF));
  return s;
}

void RefString_AddRef(RefString* s) {
  if (s) Count(s).fetch_add(1, std::memory_order_relaxed);
}

void RefString_Release(RefString* s) {
  if (!s) return;
  // The thread that takes the count to zero is the only one that frees.
  if (Count(s).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // The hook runs while text and length are still intact, so it can look up its entry by either.
  if (auto* hook = g_FreeHook.load(std::memory_order_acquire);
      hook && RefString_Length(s) >= g_FreeHookMin.load(std::memory_order_relaxed))
    hook(s);
  if (!(uint32_t(s->length) & kRefStringNotOwned)) value_mem::Free(s->text);
  s->text = nullptr;
  s->length = 0;
  value_mem::Free(s);
  g_LiveStrings.fetch_sub(1, std::memory_order_relaxed);
}

int64_t RefString_LiveCount() { return g_LiveStrings.load(); }

void RValue_Copy(RValue* dst, const RValue* src) {
  switch (src->kind & kValueKindMask) {
    case VALUE_STRING:
      dst->str = src->str;
      RefString_AddRef(src->str);
      break;
    case VALUE_ARRAY: {
      RefArray* a = src->arr;
      dst->arr = a;
      if (!a) break;
      // Counts and owners matter only under copy-on-write. An array nobody owns yet is claimed for
      // the current owner token.
      if (Array_CopyOnWrite()) {
        ++a->refcount;
        if (a->owner == 0) a->owner = Array_CurrentOwner();
      }
      GC_WriteBarrier(GC_ContainerTop(), a->object);
      break;
    }
    case VALUE_OBJECT:
      dst->obj = src->obj;
      if (src->obj) GC_WriteBarrier(GC_ContainerTop(), src->obj);
      break;
    default:
      break;
  }
}

void RValue_FreeSlow(RValue* v) {
  switch (v->kind & kValueKindMask) {
    case VALUE_STRING:
      RefString_Release(v->str);
      v->str = nullptr;
      break;
    case VALUE_ARRAY:
      if (Array_CopyOnWrite() && v->arr) {
        // Reaching zero frees nothing here: dropping a cell only lowers the count, and the record
        // stays.
        --v->arr->refcount;
        if (v->arr->owner == 0) v->arr->owner = Array_CurrentOwner();
      }
      break;
    case VALUE_PTR:
      if ((v->flags & kValueOwned) && v->ptr) {
        auto* owned = static_cast<RValueOwned*>(v->ptr);
        // The pointer is cleared before the delete, so a destructor that gets back to this cell
        // finds nothing to delete again.
        v->ptr = nullptr;
        delete owned;
      }
      break;
    default:
      break;
  }
}

void RValue_Assign(RValue* dst, const RValue* src) {
  // Without this test, a self-assignment would release the payload and then copy from the released
  // cell.
  if (dst == src) return;
  const uint32_t oldKind = dst->kind & kValueKindMask;
  // The old object is noted before the payload is overwritten. It is used only when undefined
  // replaces it, to request a collection of that object's generation.
  CScriptObject* dropped = nullptr;
  if (oldKind == VALUE_OBJECT || oldKind == VALUE_ACCESSOR) dropped = dst->obj;
  else if (oldKind == VALUE_ARRAY && dst->arr) dropped = dst->arr->object;
  RValue_Free(dst);
  dst->kind = src->kind;
  // A copy never owns the pointee; the source keeps it.
  dst->flags = src->flags & ~kValueOwned;
  const uint32_t k = src->kind & kValueKindMask;
  if (Kind_IsManaged(k)) {
    RValue_Copy(dst, src);
  } else {
    if (k == VALUE_UNDEFINED && dropped) GC_RequestGenerationOf(dropped);
    dst->v64 = src->v64;
  }
}

void SetValueString(RValue* v, const char* text) {
  RValue_Free(v);
  v->flags = 0;
  v->str = RefString_New(text);
  v->kind = VALUE_STRING;
}

// Releases nothing and leaves flags alone, so it suits a cell that holds no payload yet; the
// caller sets flags.
void InitValueString(RValue* v, const char* text) {
  v->str = RefString_New(text);
  v->kind = VALUE_STRING;
}

void SetValueStringRecord(RValue* v, RefString* record) {
  RValue_Free(v);
  RefString_AddRef(record);
  v->str = record;
  v->flags = 0;
  v->kind = VALUE_STRING;
}

const char* RValue_GetStringText(const RValue* v) {
  if ((v->kind & kValueKindMask) == VALUE_STRING && v->str && v->str->text) return v->str->text;
  return g_EmptyText;
}
